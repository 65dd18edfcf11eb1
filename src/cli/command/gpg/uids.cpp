/*
 * Turns user ID texts from the command line into structured user IDs, and takes a given set of
 * them out of a keypair's current list. Parsing is strict and throws on the first bad entry.
 * Removal works on values alone: it returns the list that should remain and prints what it did,
 * while sending it is left to the caller.
 */
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/sprintf.hpp"
#include "base/strings.hpp"
#include "cli/command/gpg/gpg.hpp"
#include "pkg/logger/logger.hpp"

namespace keyvera::cli::command::gpg {

namespace types = api::types;

namespace {

// Two user IDs count as equal when this text is the same, case included, so all three fields must
// match for a removal.
std::string uidKey(const types::UserID& uid) {
  return uid.Email + "_" + uid.Comment + "_" + uid.Name;
}

std::string uidText(const types::UserID& uid) {
  return uid.Name + " (" + uid.Comment + ") <" + uid.Email + ">";
}

}  // namespace

types::UserID parseStringUID(const std::string& uid) {
  const auto invalid = [&uid] {
    return base::Error(
        base::sprintf("invalid uid %q, must be of type "
                      "\"name=<user_name>,comment=<comment>,email=<user_email_id>\"",
                      uid));
  };
  std::vector<std::string_view> parts;
  std::string_view rest = uid;
  // At most two commas split the text, so the third part keeps any further ones:
  // "name=Ann,comment=ops,email=a,b" gives the parts name=Ann, comment=ops and email=a,b.
  while (parts.size() < 2) {
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) {
      break;
    }
    parts.push_back(rest.substr(0, comma));
    rest.remove_prefix(comma + 1);
  }
  parts.push_back(rest);
  if (parts.size() < 3) {
    throw invalid();
  }
  types::UserID out;
  // The parts may come in any order, since each is recognised by its key. Only the first equals
  // sign separates, so "comment=a=b" yields the comment "a=b".
  for (std::string_view part : parts) {
    const std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) {
      throw invalid();
    }
    const std::string key = base::toLower(base::trimSpace(part.substr(0, equals)));
    const std::string value(base::trimSpace(part.substr(equals + 1)));
    if (key == "name") {
      out.Name = value;
    } else if (key == "email") {
      out.Email = value;
    } else if (key == "comment") {
      out.Comment = value;
    } else {
      throw invalid();
    }
  }
  return out;
}

std::vector<types::UserID> parseAndGetUids(const std::vector<std::string>& uids) {
  std::vector<types::UserID> out;
  // One invalid text throws out of the loop, so the caller gets either the full list, in input
  // order, or nothing.
  out.reserve(uids.size());
  for (const std::string& uid : uids) {
    out.push_back(parseStringUID(uid));
  }
  return out;
}

std::vector<types::UserID> removeUids(std::ostream& out, const std::vector<types::UserID>& current,
                                      const std::vector<types::UserID>& remove) {
  // By key, the later of two equal entries kept, in the place of the first.
  std::vector<types::UserID> kept;
  std::map<std::string, std::size_t> index;
  for (const types::UserID& uid : current) {
    // The map stores positions in kept, not copies. When the key is already there, emplace changes
    // nothing and returns the earlier entry, whose position is then overwritten.
    const auto [it, fresh] = index.emplace(uidKey(uid), kept.size());
    if (fresh) {
      kept.push_back(uid);
    } else {
      kept[it->second] = uid;
    }
  }
  pkg::logger::Debugf("Input map for removing gpg Keypair ID's :: %d entries", index.size());
  std::vector<bool> dropped(kept.size(), false);
  for (const types::UserID& uid : remove) {
    const auto it = index.find(uidKey(uid));
    if (it != index.end()) {
      out << base::sprintf("Removing the User ID : %s from GPG keypair\n", uidText(uid));
      // Entries are marked and not erased from kept, because erasing would shift the positions the
      // index still holds.
      dropped[it->second] = true;
      // With the key gone, a user ID named twice for removal is reported as removed once and then
      // as not associated.
      index.erase(it);
    } else {
      out << base::sprintf("User ID : %s is not associated with the keypair\n", uidText(uid));
    }
  }
  std::vector<types::UserID> remaining;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!dropped[i]) {
      remaining.push_back(kept[i]);
    }
  }
  pkg::logger::Debugf("To be updated UID's after removing the provided gpg keypairs:: %d entries",
                      remaining.size());
  return remaining;
}

}  // namespace keyvera::cli::command::gpg
