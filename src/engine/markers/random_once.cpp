// Random choices from lists, and values generated once and kept in the lock file.

#include <chrono>
#include <cstdio>

#include "engine/convert.hpp"
#include "engine/markers/steps.hpp"
#include "engine/path_confinement.hpp"
#include "parser.hpp"
#include "rng.hpp"

namespace kivo {

namespace {

constexpr std::string_view kLockFileName = ".kivo.lock";
// Largest lock file read; entries are one short line per key, so real files stay far below.
constexpr std::size_t kMaxLockFileBytes = 64u * 1024 * 1024;

std::string lock_file_path(std::string_view base_path) {
  std::string path(base_path);
  if (!path.empty() && path.back() != '/') path += '/';
  path += kLockFileName;
  return path;
}

std::string read_lock_file(const std::string& path) {
  auto data = read_binary_file(path, kMaxLockFileBytes);
  if (auto* text = std::get_if<std::string>(&data); text && is_valid_utf8(*text)) return *text;
  return {};
}

// Lines without their "\n" (and a "\r" before it); no empty piece after a final "\n".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool is_entry_of(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line.starts_with(name) && line[name.size()] == ' ';
}

std::string hex(std::uint64_t value, int width) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%0*llx", width, static_cast<unsigned long long>(value));
  return buf;
}

std::string generate(std::string_view kind) {
  if (kind == "random") return std::to_string(random_usize(4294967295u));
  if (kind == "timestamp") {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return std::to_string(seconds < 0 ? 0 : seconds);
  }
  const std::uint64_t x1 = next_random();
  const std::uint64_t x2 = next_random();
  return hex(x1 >> 32, 8) + "-" + hex((x1 >> 16) & 0xFFFF, 4) + "-" +
         hex(((x1 >> 16) & 0xFFF) + 0x4000, 4) + "-" + hex(((x2 >> 48) & 0x3FFF) + 0x8000, 4) +
         "-" + hex(x2 & 0xFFFFFFFFFFFFull, 12);
}

}  // namespace

Value weighted_random(const std::vector<Value>& items, std::vector<double> weights) {
  const std::size_t n = items.size();
  const std::size_t m = weights.size();
  if (m < n) {
    double fill;
    if (m == 0) {
      fill = 100.0 / static_cast<double>(n);
    } else {
      double s = 0;
      for (double w : weights) s += w;
      fill = s < 100 ? (100 - s) / static_cast<double>(n - m) : s / static_cast<double>(m);
    }
    weights.resize(n, fill);
  }
  double total = 0;
  for (double w : weights) total += w;
  const std::uint64_t draw = next_random();
  if (total <= 0) return items[draw % n];
  const double r = static_cast<double>(draw % 10000) / 10000.0;
  double running = 0;
  for (std::size_t i = 0; i < n; ++i) {
    running += weights[i] / total;
    if (r <= running) return items[i];
  }
  return items[n - 1];
}

StepResult step_random(MarkerContext& ctx) {
  const Value* value = ctx.value();
  if (value == nullptr || !value->is_array()) return StepResult::Next;
  const Array& items = value->as_array();
  if (items.empty()) {
    ctx.set(Value());
    return StepResult::Next;
  }
  Value choice;
  if (!ctx.meta.args.empty()) {
    std::vector<double> weights;
    for (const auto& arg : ctx.meta.args) {
      if (auto w = read_float(arg)) weights.push_back(*w);
    }
    choice = weighted_random(items, std::move(weights));
  } else {
    choice = items[random_usize(items.size())];
  }
  ctx.set(std::move(choice));
  return StepResult::Next;
}

void write_lock_value(const std::string& lock_path, std::string_view name, std::string_view value) {
  const std::string old = read_lock_file(lock_path);
  std::string entry(name);
  entry += ' ';
  entry += value;
  std::string out;
  bool replaced = false;
  for (std::string_view line : split_lines(old)) {
    if (!replaced && is_entry_of(line, name)) {
      out += entry;
      replaced = true;
    } else {
      out += line;
    }
    out += '\n';
  }
  if (!replaced) {
    out += entry;
    out += '\n';
  }
  // A lock file that cannot be written leaves the value in the document only.
  if (std::FILE* f = std::fopen(lock_path.c_str(), "wb")) {
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
  }
}

StepResult step_once(MarkerContext& ctx) {
  const std::string_view kind = ctx.arg("once").value_or("uuid");
  const std::string path = lock_file_path(ctx.frame().base_path);
  const std::string text = read_lock_file(path);
  for (std::string_view line : split_lines(text)) {
    if (!is_entry_of(line, ctx.key)) continue;
    std::string_view rest = line.substr(ctx.key.size());
    rest.remove_prefix(indentation(rest));
    ctx.set(Value(rest));
    return StepResult::Next;
  }
  const std::string generated = generate(kind);
  write_lock_value(path, ctx.key, generated);
  ctx.set(Value(generated));
  return StepResult::Next;
}

}  // namespace kivo
