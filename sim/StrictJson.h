// Strict reading of JSON input files, as the board loader needs it: one
// document, no key given twice, every error located (line and column, or
// the JSON path of the value), numbers as integers or "0x..." strings, and
// a near miss of a known field named. Knows nothing about boards.
#pragma once
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim::json {

using Json = nlohmann::json;

// The complete message of a refused input, naming the file.
class JsonInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Input quoted in a message: text longer than Max characters is cut to its
// first Max and its length, so that a huge key or value cannot flood the
// message; control characters and bytes that are not UTF-8 are escaped
// (\x1B, \xFF, \u0085), so that none reaches the terminal.
std::string Excerpt(const std::string &Text, size_t Max = 40);
// A value as JSON text, cut the same way.
std::string Shown(const Json &Value);

// "a.b", "a[2]": the JSON path of a member or an element (a long key cut
// to an excerpt).
std::string Member(const std::string &Path, const std::string &Key);
std::string Element(const std::string &Path, size_t Index);

// "0x1F" with Digits digits.
std::string Hex(uint64_t Value, int Digits);

// How a value appears in a message after "found".
std::string Describe(const Json &Value);

// The document in Text. Invalid JSON is refused with FileName:line:column,
// a key repeated in one object with its path.
Json ParseStrict(const std::string &Text, const std::string &FileName);

// The whole file, read in chunks and never more than Limit bytes: a file
// (or device) that has more is TooLarge, whatever its size claims.
enum class FileRead { Ok, Failed, TooLarge };
FileRead ReadFileBytes(const std::string &Path, size_t Limit, std::vector<uint8_t> *Bytes, std::string *Reason);

// The name among Known that Key begins (4 characters or more, one name
// only), else the one within two edits of Key, the closest first; empty
// when none is that close.
std::string_view ClosestName(std::string_view Key, const std::vector<std::string_view> &Known);

// Reads values of one document. Every reader takes the value and its JSON
// path and fails with that path: "FILE: PATH: what is wrong".
class Reader {
 public:
  // Document names what the file holds, for "the board must be a JSON object".
  Reader(std::string FileName, std::string Document)
      : FileName_(std::move(FileName)), Document_(std::move(Document)) {}

  [[noreturn]] void Fail(const std::string &Path, const std::string &What) const;
  [[noreturn]] void FailRange(const std::string &Path, const std::string &Shown, uint64_t Min, uint64_t Max) const;

  static const Json *Find(const Json &Object, const char *Key);
  const Json &Require(const Json &Object, const std::string &Path, const char *Key) const;

  // Value must be an object whose keys are all among Allowed.
  void ExpectObject(const Json &Value, const std::string &Path, const std::vector<std::string_view> &Allowed) const;
  void ExpectArray(const Json &Value, const std::string &Path) const;
  std::string ReadString(const Json &Value, const std::string &Path) const;
  bool ReadBool(const Json &Value, const std::string &Path) const;

  // A JSON integer or a "0x..." string, within Min..Max.
  uint64_t ReadNumber(const Json &Value, const std::string &Path, uint64_t Max, uint64_t Min = 0) const;

  template <typename T>
  T ReadUnsigned(const Json &Value, const std::string &Path, uint64_t Max = std::numeric_limits<T>::max()) const {
    return static_cast<T>(ReadNumber(Value, Path, Max));
  }

  // Calls Each(number, value, path) for every key of an object whose keys
  // are numbers up to Max (decimal or "0x..."); "1" and "0x1" in one object
  // are the same key, and given twice.
  template <typename Fn>
  void ForEachNumberedKey(const Json &Object, const std::string &Path, uint64_t Max, Fn Each) const {
    if (!Object.is_object()) Fail(Path, "expected an object, found " + Describe(Object));
    std::map<uint64_t, std::string> Seen;
    for (auto It = Object.begin(); It != Object.end(); ++It) {
      std::string ItemPath = Member(Path, It.key());
      uint64_t Key = ReadNumberedKey(It.key(), ItemPath, Max);
      auto [Previous, Fresh] = Seen.emplace(Key, It.key());
      if (!Fresh) Fail(ItemPath, "the same key as \"" + Excerpt(Previous->second) + "\", given twice");
      Each(Key, It.value(), ItemPath);
    }
  }

 private:
  uint64_t ReadNumberedKey(const std::string &Key, const std::string &Path, uint64_t Max) const;

  std::string FileName_;
  std::string Document_;
};

}  // namespace sim::json
