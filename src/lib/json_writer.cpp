// Canonical JSON writer: compact, object keys sorted byte-wise, floats in the shortest form.

#include <charconv>
#include <cmath>

#include "lib.hpp"
#include "lib/float_digits.hpp"

namespace kivo {

namespace {

// For each byte: 0 = written as itself, otherwise the letter of its short escape, or 'u' for a
// six-character backslash-u escape. Only bytes below 0x20, '"' and '\\' are escaped; UTF-8 passes
// through.
constexpr auto kEscape = [] {
  struct Table {
    char v[256] = {};
  } t;
  for (int c = 0; c < 0x20; ++c) t.v[c] = 'u';
  t.v[int{'\t'}] = 't';
  t.v[int{'\n'}] = 'n';
  t.v[int{'\r'}] = 'r';
  t.v[int{'"'}] = '"';
  t.v[int{'\\'}] = '\\';
  return t;
}();

}  // namespace

void append_json_int(std::string& out, std::int64_t value) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

void append_json_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  const FloatDigits d = shortest_digits(value);
  if (d.negative) out += '-';
  if (d.count == 1 && d.digits[0] == '0') {
    out += "0.0";
    return;
  }
  const int n = d.count;
  const int kk = d.point_exponent + 1;  // position of the decimal point after d1..dn
  const int k = kk - n;                 // exponent of the last digit
  const auto digits = [&](int from, int to) {
    out.append(d.digits + from, static_cast<std::size_t>(to - from));
  };
  if (k >= 0 && kk <= 16) {
    digits(0, n);
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    digits(0, kk);
    out += '.';
    digits(kk, n);
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    digits(0, n);
  } else {
    digits(0, 1);
    if (n > 1) {
      out += '.';
      digits(1, n);
    }
    out += 'e';
    char buf[8];
    const auto result = std::to_chars(buf, buf + sizeof buf, kk - 1);
    out.append(buf, result.ptr);
  }
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  // PERF: runs of plain bytes are appended at once; most strings have no escape at all.
  while (p != end) {
    const char* run = p;
    while (p != end && kEscape.v[static_cast<unsigned char>(*p)] == 0) ++p;
    out.append(run, p);
    if (p == end) break;
    const char e = kEscape.v[static_cast<unsigned char>(*p)];
    if (e == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      const char esc[6] = {'\\', 'u', '0', '0', kHex[(*p >> 4) & 0xF], kHex[*p & 0xF]};
      out.append(esc, sizeof esc);
    } else {
      const char esc[2] = {'\\', e};
      out.append(esc, sizeof esc);
    }
    ++p;
  }
  out += '"';
}

void write_json_depth(std::string& out, const Value& value, int depth) {
  if (depth > MAX_WRITE_DEPTH) {
    out += "null";
    return;
  }
  switch (value.tag()) {
    case Tag::Null:
      out += "null";
      return;
    case Tag::Bool:
      out += value.as_bool() ? "true" : "false";
      return;
    case Tag::Int:
      append_json_int(out, value.as_int());
      return;
    case Tag::Float:
      append_json_float(out, value.as_float());
      return;
    case Tag::String:
      append_json_string(out, value.as_string());
      return;
    case Tag::Secret:
      append_json_string(out, kSecretRedaction);
      return;
    case Tag::Array: {
      out += '[';
      bool first = true;
      for (const Value& element : value.as_array()) {
        if (!first) out += ',';
        first = false;
        write_json_depth(out, element, depth + 1);
      }
      out += ']';
      return;
    }
    case Tag::Object: {
      out += '{';
      bool first = true;
      for (const auto* entry : sorted_entries(value.as_object())) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, entry->first);
        out += ':';
        write_json_depth(out, entry->second, depth + 1);
      }
      out += '}';
      return;
    }
  }
}

std::string to_json(const Value& value) {
  std::string out;
  write_json_depth(out, value, 0);
  return out;
}

}  // namespace kivo
