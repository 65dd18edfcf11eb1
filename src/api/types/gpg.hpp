#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/types/common.hpp"
#include "api/types/keypairs.hpp"

// GPG keypairs.
namespace keyvera::api::types {

// A user id of a GPG key.
struct UserID {
  std::string UserID;
  std::string Name;
  std::string Comment;
  std::string Email;
  friend bool operator==(const types::UserID&, const types::UserID&) = default;
};
template <>
struct Schema<UserID> {
  static constexpr std::string_view name = "UserID";
  static constexpr auto fields =
      std::make_tuple(omitEmpty("user_id", &UserID::UserID), omitEmpty("name", &UserID::Name),
                      omitEmpty("comment", &UserID::Comment), omitEmpty("email", &UserID::Email));
};

// Received only: the list form of a GPG keypair.
struct GPGKeypair {
  std::string ID;
  std::string Alias;
  std::string KeyAlg;
  std::int64_t KeySize = 0;
  std::string Curve;
  std::string Status;
  TimeStamp CreatedOn;
  std::string CreatedBy;
  TimeStamp ModifiedOn;
  std::string ModifiedBy;
  std::optional<types::Account> Account;
  std::string KeyType;
  std::string KeyStorage;
  bool LimitByUsers = false;
  std::string KeyStatus;
  std::vector<UserDetail> Users;
  std::vector<GroupDetail> Groups;
  TeamInfo Team;
  std::string KeypairProfileID;
  std::string ParentID;
  std::string ParentGpgKeyID;
  std::string KeyGrip;
  std::string Fingerprint;
  std::string PublicKey;  // bytes
  friend bool operator==(const GPGKeypair&, const GPGKeypair&) = default;
};
template <>
struct Schema<GPGKeypair> {
  static constexpr std::string_view name = "GPGKeypair";
  static constexpr auto fields = std::make_tuple(
      always("id", &GPGKeypair::ID), always("alias", &GPGKeypair::Alias),
      always("key_alg", &GPGKeypair::KeyAlg), always("key_size", &GPGKeypair::KeySize),
      always("curve", &GPGKeypair::Curve), always("key_status", &GPGKeypair::Status),
      always("created_on", &GPGKeypair::CreatedOn), always("created_by", &GPGKeypair::CreatedBy),
      always("modified_on", &GPGKeypair::ModifiedOn),
      always("modified_by", &GPGKeypair::ModifiedBy), always("account", &GPGKeypair::Account),
      always("key_type", &GPGKeypair::KeyType), always("key_storage", &GPGKeypair::KeyStorage),
      always("limit_by_users", &GPGKeypair::LimitByUsers), always("status", &GPGKeypair::KeyStatus),
      always("users", &GPGKeypair::Users), always("groups", &GPGKeypair::Groups),
      always("team", &GPGKeypair::Team), always("profile_id", &GPGKeypair::KeypairProfileID),
      always("parent_id", &GPGKeypair::ParentID),
      always("parent_gpg_keypair_id", &GPGKeypair::ParentGpgKeyID),
      always("keygrip", &GPGKeypair::KeyGrip), always("fingerprint", &GPGKeypair::Fingerprint),
      alwaysBytes("public_key", &GPGKeypair::PublicKey));
};

// Received only: the detail form. Unlike the list form, the access restriction comes as
// limit_access and the public key as text (an armoured key, kept as received).
struct GPGKeypairDetail {
  std::string ID;
  std::string Alias;
  std::string KeyAlg;
  std::int64_t KeySize = 0;
  std::string Curve;
  std::string Status;
  TimeStamp CreatedOn;
  std::string CreatedBy;
  TimeStamp ModifiedOn;
  std::string ModifiedBy;
  std::optional<types::Account> Account;
  std::string KeyType;
  std::string KeyStorage;
  bool LimitByUsers = false;
  std::string KeyStatus;
  std::vector<UserDetail> Users;
  std::vector<GroupDetail> Groups;
  TeamInfo Team;
  std::string KeypairProfileID;
  std::string ParentID;
  std::string KeyGrip;
  std::vector<types::UserID> UIDs;
  std::string GPGPublicKey;
  bool CanSign = false;
  std::string Fingerprint;
  std::string ParentGpgKeyID;
  std::optional<types::HSMPartitionDetail> HSMPartitionDetail;
  std::string ExpiryType;
  std::optional<TimeStamp> ExpireOn;
  friend bool operator==(const GPGKeypairDetail&, const GPGKeypairDetail&) = default;
};
template <>
struct Schema<GPGKeypairDetail> {
  static constexpr std::string_view name = "GPGKeypairDetail";
  static constexpr auto fields = std::make_tuple(
      always("id", &GPGKeypairDetail::ID), always("alias", &GPGKeypairDetail::Alias),
      always("key_alg", &GPGKeypairDetail::KeyAlg), always("key_size", &GPGKeypairDetail::KeySize),
      always("curve", &GPGKeypairDetail::Curve), always("key_status", &GPGKeypairDetail::Status),
      always("created_on", &GPGKeypairDetail::CreatedOn),
      always("created_by", &GPGKeypairDetail::CreatedBy),
      always("modified_on", &GPGKeypairDetail::ModifiedOn),
      always("modified_by", &GPGKeypairDetail::ModifiedBy),
      always("account", &GPGKeypairDetail::Account), always("key_type", &GPGKeypairDetail::KeyType),
      always("key_storage", &GPGKeypairDetail::KeyStorage),
      always("limit_access", &GPGKeypairDetail::LimitByUsers),
      always("status", &GPGKeypairDetail::KeyStatus), always("users", &GPGKeypairDetail::Users),
      always("groups", &GPGKeypairDetail::Groups), always("team", &GPGKeypairDetail::Team),
      always("profile_id", &GPGKeypairDetail::KeypairProfileID),
      always("parent_id", &GPGKeypairDetail::ParentID),
      always("keygrip", &GPGKeypairDetail::KeyGrip),
      always("user_id_list", &GPGKeypairDetail::UIDs),
      always("public_key", &GPGKeypairDetail::GPGPublicKey),
      always("can_sign", &GPGKeypairDetail::CanSign),
      always("fingerprint", &GPGKeypairDetail::Fingerprint),
      always("parent_gpg_keypair_id", &GPGKeypairDetail::ParentGpgKeyID),
      always("hsm_partition_details", &GPGKeypairDetail::HSMPartitionDetail),
      always("expiry_type", &GPGKeypairDetail::ExpiryType),
      always("expire_on", &GPGKeypairDetail::ExpireOn));
};

struct GenerateGPGKeypairRequest {
  std::string Alias;
  std::string KeyAlg;
  Any Properties;  // RSAProperties, ECProperties, ... as for keypairs
  std::string AccountID;
  std::string KeyType;
  std::string KeyStorage;
  std::string Status;
  std::string MasterKeypairID;
  std::vector<types::UserID> UIDs;
  std::optional<bool> CanSign;  // a present false is sent, so the user's NO reaches the service
  std::string TeamID;
  bool LimitAccess = false;
  std::string HSMPartitionID;
  std::string ExpiryType;
  std::optional<TimeStamp> ExpireOn;
  friend bool operator==(const GenerateGPGKeypairRequest&,
                         const GenerateGPGKeypairRequest&) = default;
};
template <>
struct Schema<GenerateGPGKeypairRequest> {
  static constexpr std::string_view name = "GenerateGPGKeypairRequest";
  static constexpr auto fields =
      std::make_tuple(omitEmpty("alias", &GenerateGPGKeypairRequest::Alias),
                      omitEmpty("key_alg", &GenerateGPGKeypairRequest::KeyAlg),
                      omitEmpty("alg_properties", &GenerateGPGKeypairRequest::Properties),
                      omitEmpty("account_id", &GenerateGPGKeypairRequest::AccountID),
                      omitEmpty("key_type", &GenerateGPGKeypairRequest::KeyType),
                      omitEmpty("key_storage", &GenerateGPGKeypairRequest::KeyStorage),
                      omitEmpty("status", &GenerateGPGKeypairRequest::Status),
                      omitEmpty("master_key_id", &GenerateGPGKeypairRequest::MasterKeypairID),
                      omitEmpty("user_id_list", &GenerateGPGKeypairRequest::UIDs),
                      omitEmpty("can_sign", &GenerateGPGKeypairRequest::CanSign),
                      omitEmpty("team_id", &GenerateGPGKeypairRequest::TeamID),
                      omitEmpty("limit_access", &GenerateGPGKeypairRequest::LimitAccess),
                      omitEmpty("hsm_partition_id", &GenerateGPGKeypairRequest::HSMPartitionID),
                      omitEmpty("expiry_type", &GenerateGPGKeypairRequest::ExpiryType),
                      omitEmpty("expire_on", &GenerateGPGKeypairRequest::ExpireOn));
};

struct UpdateGpgKeypairRequest {
  std::string Alias;
  std::string AccountID;
  std::string Status;
  std::vector<types::UserID> UIDs;
  std::optional<bool> CanSign;  // a present false is sent
  std::optional<TimeStamp> ExpireOn;
  std::string ExpiryType;
  friend bool operator==(const UpdateGpgKeypairRequest&, const UpdateGpgKeypairRequest&) = default;
};
template <>
struct Schema<UpdateGpgKeypairRequest> {
  static constexpr std::string_view name = "UpdateGpgKeypairRequest";
  static constexpr auto fields =
      std::make_tuple(omitEmpty("alias", &UpdateGpgKeypairRequest::Alias),
                      omitEmpty("account_id", &UpdateGpgKeypairRequest::AccountID),
                      omitEmpty("status", &UpdateGpgKeypairRequest::Status),
                      omitEmpty("user_id_list", &UpdateGpgKeypairRequest::UIDs),
                      omitEmpty("can_sign", &UpdateGpgKeypairRequest::CanSign),
                      omitEmpty("expire_on", &UpdateGpgKeypairRequest::ExpireOn),
                      omitEmpty("expiry_type", &UpdateGpgKeypairRequest::ExpiryType));
};

using ListGPGKeypairsResponse = ListResponse<GPGKeypair>;  // items: the GPG keypairs
template <>
inline constexpr std::string_view kListName<GPGKeypair> = "ListGPGKeypairsResponse";

}  // namespace keyvera::api::types
