#include "kivo/kivol/splits.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kivo/kivol/reader_core.hpp"
#include "kivo/parser.hpp"
#include "kivo/utf8.hpp"

namespace kivo {

namespace {

// Bytes read from the file at a time by the split pass.
constexpr std::size_t kScanBlock = 1 << 20;
// Bytes hashed at the start of the file, and on each side of a split's start.
constexpr std::uint64_t kFingerprintWindow = 256;

// Fills `buffer` from `offset`; the byte count, or -1 with errno set.
ssize_t read_at(int fd, char* buffer, std::size_t size, std::uint64_t offset) {
  ssize_t n;
  while ((n = ::pread(fd, buffer, size, static_cast<off_t>(offset))) < 0 && errno == EINTR) {
  }
  return n;
}

void hash_bytes(std::uint64_t& hash, const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    hash = (hash ^ static_cast<unsigned char>(data[i])) * 0x100000001b3ULL;
  }
}

// A hash of the first bytes of the file and of the bytes around `start`; 0 when they cannot be
// read.
std::uint64_t fingerprint(int fd, std::uint64_t size, std::uint64_t start) {
  char window[2 * kFingerprintWindow];
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  const auto add = [&](std::uint64_t from, std::uint64_t to) {
    const ssize_t n = read_at(fd, window, static_cast<std::size_t>(to - from), from);
    if (n != static_cast<ssize_t>(to - from)) return false;
    hash_bytes(hash, window, static_cast<std::size_t>(n));
    return true;
  };
  const std::uint64_t around = start < kFingerprintWindow ? 0 : start - kFingerprintWindow;
  if (!add(0, std::min(size, kFingerprintWindow)) ||
      !add(std::min(around, size), std::min(size, start + kFingerprintWindow))) {
    return 0;
  }
  return hash;
}

std::int64_t mtime_ns(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// Calls `at_lf` with the position of each LF of `data` in order while it returns true; false
// when it stopped. Where SSE2 is at hand, each 64 bytes holding an LF are first offered to
// `run(at, lfs, plain)` (`lfs`: a mask of the LFs of data[at, at + 64); `plain`: a mask of the
// bytes there that may start a record line as they stand), which returns true when it took all
// their lines itself.
template <class AtLf, class Run>
bool for_each_lf(const char* data, std::size_t size, AtLf&& at_lf, Run&& run) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // PERF: lines are short, so a mask of the LFs of 64 bytes beats a search call per line.
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i hash = _mm_set1_epi8('#'), bang = _mm_set1_epi8('!'), slash = _mm_set1_epi8('/');
  const auto load = [&](std::size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
  };
  const auto lfs_at = [&](std::size_t at) {
    return static_cast<std::uint64_t>(
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(at), lf))));
  };
  // ASCII bytes above the space (signed: the non-ASCII bytes are negative), but `#`, `!`, `/`.
  const auto plain_at = [&](std::size_t at) {
    const __m128i bytes = load(at);
    const __m128i other =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, hash),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, bang), _mm_cmpeq_epi8(bytes, slash)));
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_andnot_si128(other, _mm_cmpgt_epi8(bytes, space)))));
  };
  for (; i + 64 <= size; i += 64) {
    std::uint64_t mask =
        lfs_at(i) | lfs_at(i + 16) << 16 | lfs_at(i + 32) << 32 | lfs_at(i + 48) << 48;
    if (mask != 0 && run(i, mask, [&] {
          return plain_at(i) | plain_at(i + 16) << 16 | plain_at(i + 32) << 32 |
                 plain_at(i + 48) << 48;
        })) {
      continue;
    }
    for (; mask != 0; mask &= mask - 1) {
      if (!at_lf(i + static_cast<std::size_t>(std::countr_zero(mask)))) return false;
    }
  }
#else
  (void)run;
#endif
  while (i < size) {
    const void* found = std::memchr(data + i, '\n', size - i);
    if (found == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    if (!at_lf(at)) return false;
    i = at + 1;
  }
  return true;
}

// Follows the lines after the prologue and places the boundaries.
class SplitScan {
 public:
  SplitScan(ReaderCore core, std::uint64_t chunk, std::size_t lines_read)
      : core_(std::move(core)), chunk_(chunk), line_no_(lines_read) {
    plan_.splits.emplace_back();
    next_boundary_ = chunk;
  }

  bool stopped() const { return stopped_; }

  // One line without its LF, at file offset `offset`; `dropped` bytes of it beyond
  // MAX_KIVOL_RECORD_BYTES are not in `text`.
  [[gnu::always_inline]] void line(std::uint64_t offset, std::string_view text,
                                   std::size_t dropped) {
    ++line_no_;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // Blank and indented lines are block lines, orphan lines or skipped: none of them changes
    // what a reader knows, and none is a place for a boundary.
    if (text.empty()) return;
    const auto first = static_cast<unsigned char>(text[0]);
    // PERF: only a line that starts with a control byte, a space or a non-ASCII byte may start
    // with white space.
    if ((first <= ' ' || first >= 0x80) && unicode_space_at(text, 0) != 0) return;
    if (in_record_ && offset >= next_boundary_) boundary(offset);
    in_record_ = false;
    bool is_record = false;
    if (starts_plainly(text) && text[0] != '#' && text[0] != '!' && text[0] != '/') {
      is_record = !core_.in_block_comment;
    } else {
      // As a file reader holds a cut line: a character cut at the end is dropped.
      for (int i = 0; i < 3 && dropped > 0 && find_utf8_fault(text); ++i) text.remove_suffix(1);
      if (find_utf8_fault(text)) {
        stopped_ = true;  // a reader fails here
        return;
      }
      const std::string_view trimmed = trim(text);
      const std::size_t lists = core_.field_lists.size();
      if (classify(core_, trimmed, line_no_, &is_record)) {
        stopped_ = true;  // a reader ends here with this error
        return;
      }
      if (core_.field_lists.size() > lists) {
        plan_.declared.push_back(DeclaredFieldList{line_no_, std::string(trimmed)});
      }
    }
    if (!is_record) return;
    if (!core_.current_field_list) {
      stopped_ = true;  // a record line with no field list: a reader ends here
      return;
    }
    ++records_;
    in_record_ = true;
  }

  // Whether the lines starting before file offset `end` may be taken as record lines by their
  // first byte alone (see `record_lines`).
  bool plain_records_until(std::uint64_t end) const {
    return !stopped_ && !core_.in_block_comment && core_.current_field_list &&
           end <= next_boundary_;
  }
  // Whether a line starting with `first` is a record line as it stands.
  bool plain_record_start(char first) const {
    return plainly_record_line(core_, std::string_view(&first, 1));
  }
  // `count` lines that start with a byte that starts a record line as it stands, while
  // `plain_records_until` their end: each is a record line, and none is a place for a boundary.
  void record_lines(std::size_t count) {
    line_no_ += count;
    records_ += count;
    in_record_ = true;
  }

  SplitPlan finish(std::uint64_t size) {
    plan_.splits.back().end = size;
    plan_.field_lists = std::move(core_.field_lists);
    return std::move(plan_);
  }

 private:
  void boundary(std::uint64_t offset) {
    plan_.splits.back().end = offset;
    KivolSplit& split = plan_.splits.emplace_back();
    split.start = offset;
    split.line = line_no_;
    split.index = records_;
    split.field_lists = core_.field_lists.size();
    split.current_field_list = core_.current_field_list;
    split.in_block_comment = core_.in_block_comment;
    next_boundary_ = offset > UINT64_MAX - chunk_ ? UINT64_MAX : offset + chunk_;
  }

  ReaderCore core_;
  std::uint64_t chunk_;
  std::size_t line_no_;
  SplitPlan plan_;
  std::uint64_t next_boundary_ = 0;
  std::size_t records_ = 0;
  bool in_record_ = false;  // a record line was read and no non-indented line since
  bool stopped_ = false;
};

struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

}  // namespace

std::optional<std::string> canonical_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

SplitResult plan_splits(const std::string& path, std::uint64_t chunk_bytes,
                        const InterruptCheck& interrupt) {
  const auto file = open_for_reading(path);
  if (const auto* failure = std::get_if<KivolIoError>(&file)) return *failure;
  const int fd = std::get<int>(file);
  const FileCloser closer{fd};
  struct stat before {};
  if (::fstat(fd, &before) != 0) return io_failure(errno);
  if (!S_ISREG(before.st_mode)) {
    return KivolIoError{"splits need a regular file (a pipe or a device is read in one piece)"};
  }
  // A file without a name (an unlinked temporary file opened through /proc) keeps the path
  // given: its splits cannot be read, but its field lists serve.
  const std::string canonical = canonical_path(path).value_or(path);

  // The prologue, exactly as a reader finds it.
  std::uint64_t offset = 0;
  std::size_t lines_read = 0;
  ReaderCore core;
  {
    auto opened = KivolStreamReader::open(path, false, interrupt);
    if (auto* failure = std::get_if<KivolError>(&opened)) return std::move(*failure);
    if (auto* failure = std::get_if<KivolIoError>(&opened)) return std::move(*failure);
    const auto& reader = std::get<std::unique_ptr<KivolStreamReader>>(opened);
    core = reader->core();
    offset = reader->next_line_offset();
    lines_read = reader->lines_read();
  }

  SplitScan scan(std::move(core), chunk_bytes == 0 ? 1 : chunk_bytes, lines_read);
  std::unique_ptr<char[]> block(new char[kScanBlock]);
  std::string carry;  // a line that runs past the end of a block, at most the record limit
  std::size_t carry_dropped = 0;
  std::uint64_t carry_offset = 0;
  bool spanning = false;
  const auto hold = [&](const char* data, std::size_t size) {
    const std::size_t keep = std::min(size, MAX_KIVOL_RECORD_BYTES - carry.size());
    carry.append(data, keep);
    carry_dropped += size - keep;
  };
  std::uint64_t position = offset;
  while (!scan.stopped()) {
    if (interrupt.requested()) return interrupted_error(1);
    const ssize_t n = read_at(fd, block.get(), kScanBlock, position);
    if (n < 0) return io_failure(errno);
    if (n == 0) break;
    const char* data = block.get();
    const auto size = static_cast<std::size_t>(n);
    std::size_t pos = 0;
    const auto at_lf = [&](std::size_t lf) {
      if (spanning) {
        hold(data + pos, lf - pos);
        scan.line(carry_offset, carry, carry_dropped);
        spanning = false;
      } else {
        scan.line(position + pos, std::string_view(data + pos, lf - pos), 0);
      }
      pos = lf + 1;
      return !scan.stopped();
    };
    // PERF: 64 bytes whose lines all start as record lines are counted, not followed line by line.
    const auto run = [&](std::size_t at, std::uint64_t lfs, auto&& plain_mask) {
      if (spanning || !scan.plain_records_until(position + at + 64)) return false;
      const std::uint64_t plain = plain_mask();
      // The lines ending here start at `pos` and after each LF but the last.
      const std::uint64_t last = std::uint64_t{1} << (63 - std::countl_zero(lfs));
      const std::uint64_t starts = (lfs ^ last) << 1;
      const bool first_plain =
          pos >= at ? (plain >> (pos - at) & 1) != 0 : scan.plain_record_start(data[pos]);
      if (!first_plain || (starts & ~plain) != 0) return false;
      scan.record_lines(static_cast<std::size_t>(std::popcount(lfs)));
      pos = at + static_cast<std::size_t>(63 - std::countl_zero(lfs)) + 1;
      return true;
    };
    const bool ended = for_each_lf(data, size, at_lf, run);
    if (ended && pos < size) {
      // A line that runs past the end of the block.
      if (!spanning) {
        spanning = true;
        carry.clear();
        carry_dropped = 0;
        carry_offset = position + pos;
      }
      hold(data + pos, size - pos);
    }
    position += size;
  }
  if (spanning && !scan.stopped()) scan.line(carry_offset, carry, carry_dropped);

  struct stat after {};
  if (::fstat(fd, &after) != 0) return io_failure(errno);
  if (after.st_size != before.st_size || mtime_ns(after) != mtime_ns(before) ||
      (!scan.stopped() && position != static_cast<std::uint64_t>(after.st_size))) {
    return KivolIoError{"the file changed during the split pass"};
  }
  const auto size = static_cast<std::uint64_t>(after.st_size);
  SplitPlan plan = scan.finish(size);
  for (KivolSplit& split : plan.splits) {
    split.path = canonical;
    split.size = size;
    split.mtime_ns = mtime_ns(after);
    split.fingerprint = fingerprint(fd, size, split.start);
  }
  return plan;
}

std::variant<std::vector<FieldList>, std::string> read_declared(
    const std::vector<DeclaredFieldList>& declared) {
  ReaderCore core;
  for (const DeclaredFieldList& list : declared) {
    const std::string_view trimmed = trim(list.text);
    if (trimmed != "!fields" &&
        !(trimmed.starts_with("!fields ") || trimmed.starts_with("!fields\t"))) {
      return "a field list of the split is not a `!fields` line: `" + elide(trimmed) + "`";
    }
    if (!is_valid_utf8(trimmed)) return std::string("a field list of the split is not UTF-8");
    if (auto failure = parse_field_list(core, trimmed, list.line)) {
      return "a field list of the split does not read: " + failure->display();
    }
  }
  return std::move(core.field_lists);
}

std::optional<std::string> check_split(int fd, const std::string& path, const KivolSplit& split) {
  if (split.path != path) {
    return "the split belongs to another file (`" + split.path + "`, not `" + path + "`)";
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) != split.size || mtime_ns(info) != split.mtime_ns ||
      fingerprint(fd, split.size, std::min(split.start, split.size)) != split.fingerprint) {
    return "`" + path + "` changed since the split pass; make the splits again";
  }
  const bool from_start = split.start == 0;
  const bool sound =
      split.start <= split.end && split.end <= split.size && split.version == KIVOL_VERSION &&
      split.line >= 1 && split.line - 1 <= split.start && split.index <= split.start &&
      split.field_lists <= MAX_KIVOL_FIELD_LISTS &&
      (!split.current_field_list || *split.current_field_list < split.field_lists) &&
      (!from_start || (split.line == 1 && split.index == 0 && split.field_lists == 0 &&
                       !split.current_field_list && !split.in_block_comment));
  if (!sound) return std::string("the split descriptor is not valid");
  return std::nullopt;
}

}  // namespace kivo
