/*
 * Wraps an SBOM in an in-toto statement, written straight into one string without building a
 * document tree. createStatement writes the fixed members and lets appendCanonicalJson stream the
 * SBOM in as the predicate. appendValue and appendObject call each other for nested values, so an
 * inner object is already in its final order when the outer one is finished.
 */
#include "cli/command/sign/intoto/statement.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "api/types/json.hpp"
#include "base/json_text.hpp"

namespace keyvera::cli::command::sign::intoto {

namespace {

using api::types::JsonReader;

// Offsets rather than views, because out may reallocate while later members are appended. They
// count from the beginning of out, not of the object.
struct Member {
  std::string key;
  std::size_t begin = 0;  // of "key":value in the output
  std::size_t end = 0;
};

void appendValue(JsonReader& reader, std::string& out);

// Members are written as they come; only an object whose keys were not already in order (or
// repeated one) is rebuilt, so that a sorted SBOM costs no extra copy.
void appendObject(JsonReader& reader, std::string& out) {
  reader.beginObject();
  out += '{';
  const std::size_t start = out.size();
  std::vector<Member> members;
  bool ordered = true;
  std::string_view key;
  while (reader.nextMember(key)) {
    if (!members.empty()) {
      out += ',';
      // Comparing neighbours is enough: if each key is strictly greater than the one before, the
      // whole list is sorted and free of repeats. An equal key fails the test too, which sends
      // duplicates to the rebuild.
      if (!(members.back().key < key)) {
        ordered = false;
      }
    }
    Member member{std::string(key), out.size(), 0};
    base::appendJsonString(out, member.key, true);
    out += ':';
    appendValue(reader, out);
    member.end = out.size();
    members.push_back(std::move(member));
  }
  if (!ordered) {
    // The rebuild reads from a copy because it overwrites the same stretch of out. With out empty
    // at first, {"b":1,"a":2,"b":3} has start 1 and ranges 1-6, 7-12 and 13-18; sorting gives a,
    // b, b, the first b is skipped, and the result is {"a":2,"b":3}.
    const std::string written = out.substr(start);
    out.resize(start);
    // Stable, so that among equal keys the last one read stands last and wins.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
    bool first = true;
    for (std::size_t i = 0; i < members.size(); ++i) {
      // Equal keys are neighbours after sorting, so skipping each one that has an equal successor
      // leaves the last.
      if (i + 1 < members.size() && members[i + 1].key == members[i].key) {
        continue;
      }
      if (!first) {
        out += ',';
      }
      first = false;
      // Subtracting start turns an offset in out into one in the copy, which begins after the
      // brace.
      out.append(written, members[i].begin - start, members[i].end - members[i].begin);
    }
  }
  out += '}';
}

void appendValue(JsonReader& reader, std::string& out) {
  switch (reader.peek()) {
    case JsonReader::Kind::Null:
      reader.null();
      out += "null";
      return;
    case JsonReader::Kind::Boolean:
      out += reader.boolean() ? "true" : "false";
      return;
    case JsonReader::Kind::Number: {
      const JsonReader::Number n = reader.number();
      // Integers take the same route as fractions, so 9007199254740993, one above 2^53, becomes
      // 9007199254740992.
      double value = n.d;
      if (n.kind == JsonReader::NumberKind::Unsigned) {
        value = static_cast<double>(n.u);
      } else if (n.kind == JsonReader::NumberKind::Integer) {
        value = static_cast<double>(n.i);
      }
      api::types::appendJsonFloat(out, value);
      return;
    }
    case JsonReader::Kind::String:
      base::appendJsonString(out, reader.string(), true);
      return;
    case JsonReader::Kind::Array: {
      reader.beginArray();
      out += '[';
      bool first = true;
      while (reader.nextElement()) {
        if (!first) {
          out += ',';
        }
        first = false;
        appendValue(reader, out);
      }
      out += ']';
      return;
    }
    case JsonReader::Kind::Object:
      appendObject(reader, out);
      return;
  }
}

std::string createStatement(std::string_view predicateType, std::string_view name,
                            std::string_view artifactDigest, std::string_view sbom) {
  std::string out;
  // Room for the SBOM plus the wrapper, to spare regrowth; a longer result still fits, as the
  // string grows.
  out.reserve(sbom.size() + 256);
  out += "{\"_type\":";
  base::appendJsonString(out, kStatementType, true);
  out += ",\"predicateType\":";
  base::appendJsonString(out, predicateType, true);
  out += ",\"subject\":[{\"name\":";
  base::appendJsonString(out, name, true);
  out += ",\"digest\":{\"sha256\":";
  base::appendJsonString(out, artifactDigest, true);
  out += "}}],\"predicate\":";
  appendCanonicalJson(out, sbom);
  out += '}';
  return out;
}

}  // namespace

void appendCanonicalJson(std::string& out, std::string_view text) {
  JsonReader reader(text);
  appendValue(reader, out);
  // Checked last, when out already holds the value: a caller that catches the error must discard
  // what was appended.
  reader.expectEnd();
}

std::string createCycloneDXStatement(std::string_view name, std::string_view artifactDigest,
                                     std::string_view sbom) {
  return createStatement(kCycloneDXPredicateType, name, artifactDigest, sbom);
}

std::string createSPDXStatement(std::string_view name, std::string_view artifactDigest,
                                std::string_view sbom) {
  return createStatement(kSPDXPredicateType, name, artifactDigest, sbom);
}

}  // namespace keyvera::cli::command::sign::intoto
