#pragma once
// A small JSON reader for the conformance data the tests load. Strings come
// out as UTF-8; a lone surrogate escape is kept in its three-byte form so
// that callers can recognise it (such text is not valid UTF-8).

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace inkfold::testing {

struct Json {
  struct Member;  // a name and a value; defined below, once Json is complete
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Json> array;
  std::vector<Member> object;  // in document order

  bool is_null() const { return kind == Kind::kNull; }
  // The member named `key`, or null when there is none.
  const Json* find(std::string_view key) const;
  // The member named `key`, or a null value when there is none.
  const Json& operator[](std::string_view key) const;
};

struct Json::Member {
  std::string key;
  Json value;
};

inline const Json* Json::find(std::string_view key) const {
  for (const auto& [k, v] : object)
    if (k == key) return &v;
  return nullptr;
}

inline const Json& Json::operator[](std::string_view key) const {
  static const Json missing;
  const Json* found = find(key);
  return found != nullptr ? *found : missing;
}

// Appends a code point as UTF-8, surrogates included (three bytes).
inline void AppendCodePointLoose(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Replaces each \uHHHH (pairs of surrogates combined) by its code point.
// Sets `*lone_surrogate` when one stands alone.
inline std::string UnescapeUnicode(std::string_view s, bool* lone_surrogate) {
  std::string out;
  auto hex4 = [&](std::size_t i, unsigned* v) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return false;
    *v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      const char c = s[k];
      unsigned d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return false;
      *v = *v * 16 + d;
    }
    return true;
  };
  for (std::size_t i = 0; i < s.size();) {
    unsigned cp;
    if (!hex4(i, &cp)) {
      out.push_back(s[i++]);
      continue;
    }
    i += 6;
    unsigned low;
    if (cp >= 0xD800 && cp <= 0xDBFF && hex4(i, &low) && low >= 0xDC00 && low <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 6;
    } else if (cp >= 0xD800 && cp <= 0xDFFF && lone_surrogate) {
      *lone_surrogate = true;
    }
    AppendCodePointLoose(out, cp);
  }
  return out;
}

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  // Parses one value; on malformed input sets ok() false.
  Json Parse() {
    Json v = value();
    space();
    if (i_ != s_.size()) ok_ = false;
    return v;
  }
  bool ok() const { return ok_; }

 private:
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
      ++i_;
  }
  bool eat(char c) {
    space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  Json value() {
    Json v;
    space();
    if (i_ >= s_.size()) {
      ok_ = false;
      return v;
    }
    const char c = s_[i_];
    if (c == '{') {
      ++i_;
      v.kind = Json::Kind::kObject;
      if (eat('}')) return v;
      do {
        space();
        std::string key = string();
        if (!eat(':')) ok_ = false;
        v.object.push_back({std::move(key), value()});
      } while (ok_ && eat(','));
      if (!eat('}')) ok_ = false;
    } else if (c == '[') {
      ++i_;
      v.kind = Json::Kind::kArray;
      if (eat(']')) return v;
      do v.array.push_back(value());
      while (ok_ && eat(','));
      if (!eat(']')) ok_ = false;
    } else if (c == '"') {
      v.kind = Json::Kind::kString;
      v.string = string();
    } else if (s_.substr(i_, 4) == "true") {
      v.kind = Json::Kind::kBool, v.boolean = true, i_ += 4;
    } else if (s_.substr(i_, 5) == "false") {
      v.kind = Json::Kind::kBool, i_ += 5;
    } else if (s_.substr(i_, 4) == "null") {
      i_ += 4;
    } else {
      v.kind = Json::Kind::kNumber;
      const std::size_t b = i_;
      while (i_ < s_.size() &&
             std::string_view("+-0123456789.eE").find(s_[i_]) != std::string_view::npos)
        ++i_;
      if (b == i_) ok_ = false;
      v.number = std::strtod(std::string(s_.substr(b, i_ - b)).c_str(), nullptr);
    }
    return v;
  }
  std::string string() {
    std::string out;
    if (i_ >= s_.size() || s_[i_] != '"') {
      ok_ = false;
      return out;
    }
    ++i_;
    std::string escaped;  // \u escapes are collected and decoded together (surrogate pairs)
    auto flush = [&] {
      if (!escaped.empty()) out += UnescapeUnicode(escaped, nullptr), escaped.clear();
    };
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c != '\\') {
        flush();
        out.push_back(c);
        continue;
      }
      if (i_ >= s_.size()) break;
      c = s_[i_++];
      if (c == 'u') {
        escaped.append("\\u").append(s_.substr(i_, 4));
        i_ += 4;
        continue;
      }
      flush();
      switch (c) {
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        default:
          out.push_back(c);
          break;
      }
    }
    flush();
    if (i_ >= s_.size()) ok_ = false;
    ++i_;
    return out;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  bool ok_ = true;
};

inline bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  *out = ss.str();
  return true;
}

}  // namespace inkfold::testing
