#include "kivo/value.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cstring>

namespace kivo {

namespace {

std::uint64_t random_seed() noexcept {
  std::uint64_t seed = 0;
  if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
    seed = reinterpret_cast<std::uintptr_t>(&seed) ^ 0x9E3779B97F4A7C15ull;
  }
  return seed | 1;
}

const std::uint64_t kHashSeed = random_seed();

inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

inline std::uint64_t load64(const char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

// A keyed multiply-mix hash: eight bytes per round, the tail read with overlapping loads.
// PERF: keys are short (mostly under 16 bytes), so this is one or two multiplications.
std::size_t KeyHash::operator()(std::string_view key) const noexcept {
  constexpr std::uint64_t k1 = 0xA0761D6478BD642Full, k2 = 0xE7037ED1A0B428DBull;
  const char* p = key.data();
  std::size_t n = key.size();
  std::uint64_t h = kHashSeed ^ (n * k1);
  while (n > 16) {
    h = mix(load64(p) ^ k2, load64(p + 8) ^ h);
    p += 16;
    n -= 16;
  }
  std::uint64_t a = 0, b = 0;
  if (n >= 8) {
    a = load64(p);
    b = load64(p + n - 8);
  } else if (n >= 4) {
    std::uint32_t x, y;
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + n - 4, 4);
    a = x;
    b = y;
  } else if (n > 0) {
    a = (std::uint64_t(static_cast<unsigned char>(p[0])) << 16) |
        (std::uint64_t(static_cast<unsigned char>(p[n >> 1])) << 8) |
        static_cast<unsigned char>(p[n - 1]);
  }
  return mix(a ^ k2 ^ h, b ^ k1);
}

Value::Value(Object o) : v_(std::make_unique<Object>(std::move(o))) {}

Value::Value(const Value& other) : v_(nullptr) {
  *this = other;
}

Value& Value::operator=(const Value& other) {
  if (this == &other) return *this;
  if (other.is_object()) {
    v_ = std::make_unique<Object>(other.as_object());
  } else {
    std::visit(
        [this](const auto& alt) {
          using T = std::decay_t<decltype(alt)>;
          if constexpr (!std::is_same_v<T, ObjectBox>) v_ = alt;
        },
        other.v_);
  }
  return *this;
}

namespace {

// Levels of nested containers freed by plain recursion (a few frames per level); a subtree below
// that is freed with a heap stack, so a tree of any depth frees within a small thread stack.
constexpr int MAX_RECURSIVE_FREE_DEPTH = 64;

thread_local int free_depth = 0;
// Set while a heap stack could not be had: freeing then recurses, as the last resort.
thread_local bool free_stack_failed = false;

}  // namespace

bool Value::has_children() const noexcept {
  if (const auto* array = std::get_if<Array>(&v_)) return !array->empty();
  if (const auto* box = std::get_if<ObjectBox>(&v_)) return *box && !(*box)->empty();
  return false;
}

Value::~Value() {
  if (!has_children()) return;
  if (free_depth < MAX_RECURSIVE_FREE_DEPTH || free_stack_failed) {
    ++free_depth;
    v_.emplace<std::nullptr_t>();
    --free_depth;
    return;
  }
  free_iteratively();
}

void Value::free_iteratively() noexcept {
  std::vector<Value> pending;
  try {
    pending.push_back(std::move(*this));
    while (!pending.empty()) {
      Value current = std::move(pending.back());
      pending.pop_back();
      // Children that hold values of their own wait on the stack; the rest go with `current`,
      // one level deep.
      if (auto* array = std::get_if<Array>(&current.v_)) {
        for (Value& child : *array) {
          if (child.has_children()) pending.push_back(std::move(child));
        }
      } else if (auto* box = std::get_if<ObjectBox>(&current.v_); box && *box) {
        for (auto it = (*box)->begin(); it != (*box)->end(); ++it) {
          if (it->second.has_children()) pending.push_back(std::move(it.value()));
        }
      }
      current.v_.emplace<std::nullptr_t>();
    }
  } catch (...) {
    // Out of memory for the stack: what is left is freed by recursion.
    free_stack_failed = true;
    pending.clear();
    free_stack_failed = false;
  }
  v_.emplace<std::nullptr_t>();
}

const Object* Value::if_object() const {
  auto* box = std::get_if<ObjectBox>(&v_);
  return box ? box->get() : nullptr;
}

Object* Value::if_object() {
  auto* box = std::get_if<ObjectBox>(&v_);
  return box ? box->get() : nullptr;
}

bool operator==(const Value& a, const Value& b) {
  if (a.tag() != b.tag()) return false;
  switch (a.tag()) {
    case Tag::String:
      return a.as_string() == b.as_string();
    case Tag::Int:
      return a.as_int() == b.as_int();
    case Tag::Float:
      return a.as_float() == b.as_float();
    case Tag::Bool:
      return a.as_bool() == b.as_bool();
    case Tag::Null:
      return true;
    case Tag::Secret:
      return a.as_secret().text == b.as_secret().text;
    case Tag::Array:
      return a.as_array() == b.as_array();
    case Tag::Object: {
      const Object& x = a.as_object();
      const Object& y = b.as_object();
      if (x.size() != y.size()) return false;
      for (const auto& [key, value] : x) {
        auto it = y.find(key);
        if (it == y.end() || !(value == it->second)) return false;
      }
      return true;
    }
  }
  return false;
}

std::vector<const std::pair<std::string, Value>*> sorted_entries(const Object& object) {
  std::vector<const std::pair<std::string, Value>*> out;
  out.reserve(object.size());
  for (const auto& entry : object) out.push_back(&entry);
  std::sort(out.begin(), out.end(), [](auto* x, auto* y) { return x->first < y->first; });
  return out;
}

}  // namespace kivo
