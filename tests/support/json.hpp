// A small strict JSON reader for the vendored test-vector files (no gtest here).
//
// Enough of RFC 8259 for data files: objects, arrays, strings (every escape,
// \u as UTF-8), numbers kept as their text, true, false, null. Anything else,
// trailing text included, throws std::runtime_error with the offset, so a
// damaged vector file fails loudly rather than yielding fewer vectors.
#pragma once

#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrune::test::json {

// One node of the parsed tree. kind decides which of the other fields carries meaning; the rest
// keep their defaults. A default-built Value is therefore JSON null. Members sit in a std::map, so
// they iterate in key order, not in file order.
struct Value {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    std::string text;  // a string's contents, or a number as written
    std::vector<Value> items;
    std::map<std::string, Value> members;

    // The member named key of an object; throws if this is no object or has no such member.
    const Value& at(const std::string& key) const {
        if (kind != Kind::object) throw std::runtime_error("json: '" + key + "' looked up in a non-object");
        const auto it = members.find(key);
        if (it == members.end()) throw std::runtime_error("json: no member '" + key + "'");
        return it->second;
    }
    // Numbers use text too, so the kind check is what keeps 12 from passing for "12". The
    // reference lives as long as this Value.
    const std::string& str() const {
        if (kind != Kind::string) throw std::runtime_error("json: not a string");
        return text;
    }
    const std::vector<Value>& array() const {
        if (kind != Kind::array) throw std::runtime_error("json: not an array");
        return items;
    }
    // Conversion happens only on request; std::stol throws std::out_of_range when the number does
    // not fit a long.
    long integer() const {
        if (kind != Kind::number) throw std::runtime_error("json: not a number");
        return std::stol(text);
    }
};

// Recursive descent in one pass over the text with a single cursor, i_. value() picks a branch
// from the next character and calls itself for nested elements; each reading method leaves i_ just
// past what it consumed.
class Parser {
public:
    explicit Parser(const std::string& s) : s_(s) {}

    Value document() {
        Value v = value();
        // Skips a final newline or other trailing blanks, so that only real text counts as left
        // over.
        space();
        if (i_ != s_.size()) fail("text after the value");
        return v;
    }

private:
    // Being noreturn lets value() end in a call to it without a return statement. The offset is
    // where the cursor stands, which may be just past the offending character.
    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error("json: " + std::string(what) + " at offset " + std::to_string(i_));
    }
    void space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    // Leaves i_ on the returned character, so a caller may step over it with a plain ++i_.
    char peek() {
        space();
        if (i_ >= s_.size()) fail("unexpected end");
        return s_[i_];
    }
    void expect(char c) {
        if (peek() != c) fail("unexpected character");
        ++i_;
    }
    // Does not look at what follows the word: in "truex" the x is refused by whoever reads next.
    void literal(const char* w) {
        for (const char* p = w; *p != '\0'; ++p, ++i_) {
            if (i_ >= s_.size() || s_[i_] != *p) fail("bad literal");
        }
    }

    Value value() {
        Value v;
        const char c = peek();
        if (c == '{') {
            v.kind = Value::Kind::object;
            ++i_;
            // The empty object is handled only here, before the loop. After a comma the loop
            // insists on another key, so {"a":1,} is refused; the array branch works the same way.
            if (peek() == '}') return ++i_, v;
            for (;;) {
                if (peek() != '"') fail("object key is not a string");
                const std::string key = string();
                expect(':');
                // The member's value is parsed in full before emplace runs, and emplace refuses a
                // key already present, so a repeated key throws instead of dropping one of the two
                // values.
                if (!v.members.emplace(key, value()).second) fail("duplicate key");
                if (peek() == ',') { ++i_; continue; }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.kind = Value::Kind::array;
            ++i_;
            if (peek() == ']') return ++i_, v;
            for (;;) {
                v.items.push_back(value());
                if (peek() == ',') { ++i_; continue; }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.kind = Value::Kind::string;
            v.text = string();
            return v;
        }
        if (c == 't' || c == 'f') {
            literal(c == 't' ? "true" : "false");
            v.kind = Value::Kind::boolean;
            v.boolean = c == 't';
            return v;
        }
        if (c == 'n') {
            literal("null");
            return v;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            v.kind = Value::Kind::number;
            const std::size_t start = i_;
            while (i_ < s_.size() && std::string("+-.eE0123456789").find(s_[i_]) != std::string::npos) ++i_;
            // Keeping the digits as written avoids any rounding. For "12," the text is "12" and
            // the comma is left for the caller.
            v.text = s_.substr(start, i_ - start);
            return v;
        }
        fail("no value here");
    }

    // Past the opening quote, characters are read straight from s_ rather than through peek(),
    // which would swallow blanks that belong to the string.
    std::string string() {
        expect('"');
        std::string out;
        for (;;) {
            if (i_ >= s_.size()) fail("unterminated string");
            const char c = s_[i_++];
            if (c == '"') return out;
            // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed,
            // and would be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
            if (c != '\\') { out += c; continue; }
            if (i_ >= s_.size()) fail("unterminated escape");
            const char e = s_[i_++];
            switch (e) {
                case '"': case '\\': case '/': out += e; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': utf8(out, hex4()); break;
                default: fail("bad escape");
            }
        }
    }
    // Each digit shifts in four bits, so 00e9 gives 0xE9. The length is checked once, before the
    // loop indexes the text.
    unsigned hex4() {
        if (i_ + 4 > s_.size()) fail("short \\u escape");
        unsigned cp = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = s_[i_++];
            const int d = (h >= '0' && h <= '9') ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                        : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
            if (d < 0) fail("bad \\u escape");
            cp = cp << 4 | static_cast<unsigned>(d);
        }
        return cp;
    }
    // Surrogate pairs are joined; a lone surrogate is refused.
    void utf8(std::string& out, unsigned cp) {
        if (cp >= 0xD800 && cp < 0xDC00) {
            if (i_ + 2 > s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') fail("lone surrogate");
            i_ += 2;
            const unsigned lo = hex4();
            if (lo < 0xDC00 || lo >= 0xE000) fail("lone surrogate");
            // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The largest pair gives 0x10FFFF, which still fits the four-byte form below.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        } else if (cp >= 0xDC00 && cp < 0xE000) {
            fail("lone surrogate");
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            // 0xE9 becomes C3 A9: the top bits, 3, go into the lead byte and the low six, 0x29,
            // into the continuation byte.
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Held by reference, so the text must outlive the Parser.
    const std::string& s_;
    std::size_t i_ = 0;
};

// The Value owns copies of its strings, so it stays valid after text is gone.
inline Value parse(const std::string& text) { return Parser(text).document(); }

inline Value parse_file(const std::string& path) {
    // Binary mode keeps line endings untranslated, so reported offsets match the bytes in the
    // file.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("json: cannot open " + path);
    std::ostringstream buf;
    buf << in.rdbuf();
    // An empty file leaves an empty string here, which the parser refuses with "unexpected end".
    return parse(buf.str());
}

}  // namespace kestrune::test::json
