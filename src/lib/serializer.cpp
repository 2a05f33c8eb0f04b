// KIVO text writer for `Value` trees: `format_primitive` for one-line renderings and `serialize`
// for documents, which quotes or blocks text where that makes it read back unchanged.

#include <charconv>
#include <cmath>

#include "lib/float_digits.hpp"
#include "lib/kivo_writer.hpp"

namespace kivo {

namespace {

struct ValueView {
  using Node = const Value*;

  static Tag tag(Node value) { return value->tag(); }
  static std::string_view text(Node value) { return value->as_string(); }
  static std::int64_t integer(Node value) { return value->as_int(); }
  static double real(Node value) { return value->as_float(); }
  static bool boolean(Node value) { return value->as_bool(); }
  static std::size_t size(Node value) {
    return value->is_object() ? value->as_object().size() : value->as_array().size();
  }

  template <class F>
  static void for_each_element(Node value, F&& f) {
    for (const Value& element : value->as_array()) f(&element);
  }

  template <class F>
  static void for_each_entry(Node value, F&& f) {
    for (const auto& [key, child] : value->as_object()) f(key, &child);
  }

  static void skipped(Node) {}
};

}  // namespace

void append_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN.0";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf.0" : "inf.0";
    return;
  }
  const FloatDigits d = shortest_digits(value);
  if (d.negative) out += '-';
  const int whole = d.point_exponent + 1;  // digits before the decimal point
  if (whole <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-whole), '0');
    out.append(d.digits, static_cast<std::size_t>(d.count));
  } else if (whole >= d.count) {
    out.append(d.digits, static_cast<std::size_t>(d.count));
    out.append(static_cast<std::size_t>(whole - d.count), '0');
    out += ".0";
  } else {
    out.append(d.digits, static_cast<std::size_t>(whole));
    out += '.';
    out.append(d.digits + whole, static_cast<std::size_t>(d.count - whole));
  }
}

void append_int(std::string& out, std::int64_t value) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

void append_primitive(std::string& out, const Value& value) {
  ValueView view;
  KivoWriter<ValueView>(view, out).primitive(&value, 0);
}

std::string format_primitive(const Value& value) {
  std::string out;
  append_primitive(out, value);
  return out;
}

KivoText serialize(const Value& value, int depth) {
  ValueView view;
  return write_document(view, &value, depth);
}

void check_reader_limits(KivoText& written) {
  if (written.loss) return;
  const std::string& text = written.text;
  if (text.size() > MAX_TEXT_BYTES) {
    written.loss = WriteLoss{{}, loss_reason::kLongText};
  } else if (exceeds_line_limit(text)) {
    written.loss = WriteLoss{{}, loss_reason::kManyLines};
  }
}

std::string loss_message(const WriteLoss& loss) {
  std::string message = "KIVO text cannot hold ";
  if (loss.path.empty()) {
    message += "the whole value";
  } else {
    message += "the value at '";
    message += loss.path;
    message += '\'';
  }
  message += " (";
  message += loss.reason;
  message += "); it reads back differently";
  return message;
}

}  // namespace kivo
