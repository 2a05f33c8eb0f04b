// Markers and loading that touch the file system: includes, watched files, fallbacks, packages,
// and the lock file of generated values. Every test works in its own scratch directory.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/file_access.hpp"
#include "engine/lock_file.hpp"
#include "engine/markers/steps.hpp"
#include "engine/resolve.hpp"
#include "engine_test_support.hpp"
#include "kivo/parser.hpp"
#include "rng.hpp"

using namespace kivo;
using namespace kivo::testing_support;

namespace {

// Reads the whole file as raw bytes.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// An included active document runs its own markers, so port becomes 5432, while an imported
// document without !active is only parsed. Read failures and refused paths become INCLUDE_ERR text
// carrying the confinement or read message. The value 5 comes back as the number 5.
TEST(EngineFiles, IncludeMarker) {
  TempDir dir;
  dir.write("config/db.kivo", "!active\nhost:include host.kivo\nport:calc 5000 + 432\n");
  dir.write("config/host.kivo", "name db.local\n");
  dir.write("plain.kivo", "x:calc 1 + 1\n");
  const Object root = resolved(
      "!active\ndb:include config/db.kivo\nplain:import plain.kivo\nmissing:include:calc "
      "nope.kivo\n"
      "out:include ../outside.kivo\nabs:include /etc/passwd\nnum:include 5\n",
      dir.options());
  EXPECT_EQ(at(root, "db.host.name"), Value("db.local"));
  EXPECT_EQ(at(root, "db.port"), Value(5432));
  EXPECT_EQ(at(root, "plain.x"), Value("1 + 1"));  // not active: parsed only
  EXPECT_EQ(at(root, "missing"), Value("INCLUDE_ERR: file not found: nope.kivo"));
  EXPECT_EQ(at(root, "out"),
            Value("INCLUDE_ERR: SECURITY: path traversal detected: '../outside.kivo'"));
  EXPECT_EQ(at(root, "abs"),
            Value("INCLUDE_ERR: SECURITY: rooted paths are not allowed: '/etc/passwd'"));
  EXPECT_EQ(at(root, "num"), Value(5));

  // One byte over MAX_FILE_BYTES is refused with the size message.
  dir.write("big.kivo", std::string(MAX_FILE_BYTES + 1, '#'));
  EXPECT_EQ(resolved("!active\nb:include big.kivo", dir.options()).at("b"),
            Value("INCLUDE_ERR: SECURITY: file too large (10485761 bytes, max 10485760)"));
}

// a.kivo includes itself; with a limit of 2, two nested levels load and the third attempt holds
// the error.
TEST(EngineFiles, IncludeDepthLimitComesFromOptions) {
  TempDir dir;
  dir.write("a.kivo", "!active\nnext:include a.kivo\n");
  Options options = dir.options();
  options.max_include_depth = 2;
  const Object root = resolved("!active\nnext:include a.kivo\n", options);
  EXPECT_EQ(at(root, "next.next.next"), Value("INCLUDE_ERR: max include depth (2) exceeded"));
}

// Without a selector the whole text is read and trimmed. With one, JSON or a kivo document is
// parsed and the dotted key picked. A missing key or unparsable JSON gives null.
TEST(EngineFiles, Watch) {
  TempDir dir;
  dir.write("version.txt", "1.2.3\n");
  dir.write("settings.json", "{\"server\": {\"port\": 8080}}");
  dir.write("settings.kivo", "server\n  port 8080\n");
  dir.write("broken.json", "{nope");
  const Object root = resolved(
      "!active\nv:watch version.txt\np:watch:server.port settings.json\n"
      "k:watch:server.port settings.kivo\nm:watch:server.nope settings.json\n"
      "b:watch:a broken.json\ngone:watch:prompt nope.txt\nout:watch:prompt ../kivo-absent-e81f\n",
      dir.options());
  EXPECT_EQ(root.at("v"), Value("1.2.3"));
  EXPECT_EQ(root.at("p"), Value(8080));
  EXPECT_EQ(root.at("k"), Value(8080));
  EXPECT_EQ(root.at("m"), Value());
  EXPECT_EQ(root.at("b"), Value());
  // A read failure lets later steps run; a refused path ends the chain.
  EXPECT_EQ(root.at("gone"),
            Value("gone (KIVO):\n```kivo\nWATCH_ERR: file not found: nope.txt\n```"));
  // Here the later prompt step never runs, so the value is the bare error text.
  EXPECT_EQ(root.at("out"),
            Value("WATCH_ERR: SECURITY: path traversal detected: '../kivo-absent-e81f'"));
}

// The given path is kept when that file exists, otherwise the default after the colon is used. A
// marker with no value uses the default, and one with no default keeps the path as written. A
// refused path such as ../x.png also gives the default.
TEST(EngineFiles, Fallback) {
  TempDir dir;
  dir.write("img/custom.png", "x");
  const Object root = resolved(
      "!active\na:fallback:img/default.png img/custom.png\nb:fallback:img/default.png img/no.png\n"
      "c:fallback:img/default.png\nd:fallback img/no.png\ne:fallback:d.png ../x.png\n",
      dir.options());
  EXPECT_EQ(root.at("a"), Value("img/custom.png"));
  EXPECT_EQ(root.at("b"), Value("img/default.png"));
  EXPECT_EQ(root.at("c"), Value("img/default.png"));
  EXPECT_EQ(root.at("d"), Value("img/no.png"));
  EXPECT_EQ(root.at("e"), Value("d.png"));
}

TEST(EngineFiles, Packages) {
  TempDir dir;
  dir.write("kivo_packages/@acme/tools/src/main.kivo", "port 8080\n");
  dir.write("kivo_packages/@acme/alt/kivo-pkg.kivo",
            "Type markers\nmain\tx.wasm\nentry lib/data.kivo\n");
  // This entry is active and uses @acme/tools itself, which resolves to the copy in the
  // kivo_packages folder below lib.
  dir.write("kivo_packages/@acme/alt/lib/data.kivo", "!active\nn:calc 2 * 3\n!use @acme/tools\n");
  dir.write("kivo_packages/@acme/alt/lib/kivo_packages/@acme/tools/src/main.kivo", "inner true\n");
  // A manifest with lowercase type markers and no module contributes no key.
  dir.write("kivo_packages/@acme/plug/kivo-pkg.kivo", "type markers\n");
  dir.write("secret.kivo", "leak 1\n");
  // This entry climbs out of the package directory, so it is refused.
  dir.write("kivo_packages/@acme/evil/kivo-pkg.kivo", "entry ../../../secret.kivo\n");
  const Object root = resolved(
      "!active\n!use @acme/tools\n!use @acme/alt as alt\n!use @acme/plug\n!use @acme/evil\n"
      "!use @acme/../../secret.kivo as s\n",
      dir.options());
  EXPECT_EQ(at(root, "tools.port"), Value(8080));
  EXPECT_EQ(at(root, "alt.n"), Value(6));
  // An active package document resolves its own packages below its own directory.
  EXPECT_EQ(at(root, "alt.tools.inner"), Value(true));
  EXPECT_FALSE(root.contains("plug"));  // a plug-in package without module leaves nothing
  EXPECT_FALSE(root.contains("evil"));  // manifest paths stay inside the package
  // A package name containing .. loads nothing.
  EXPECT_FALSE(root.contains("s"));
  // The document's own keys win over package data.
  EXPECT_EQ(resolved("!active\n!use @acme/tools\ntools 1\n", dir.options()).at("tools"), Value(1));
  // Packages that use themselves stop at the include depth.
  dir.write("kivo_packages/@loop/me/src/main.kivo", "!active\n!use @loop/me\nv 1\n");
  Options absolute = dir.options();
  // With an absolute packages directory every nested level looks in the same place, so the
  // self-use nests me inside me until the depth limit.
  absolute.packages_dir = (dir.path() / "kivo_packages").string();
  const Object loop = resolved("!active\n!use @loop/me\n", absolute);
  EXPECT_EQ(at(loop, "me.me.me.v"), Value(1));
}

// id is a 36-character UUID with the version digit 4 at index 14 and a variant digit from 8 to b
// at index 19. random is kept as text below 4294967295. Values go to .kivo.lock as 'key value'
// lines.
TEST(EngineFiles, OnceKeepsValuesInTheLockFile) {
  TempDir dir;
  const Object first =
      resolved("!active\nid:once\nt:once:timestamp\nn:once:random\n", dir.options());
  const std::string id = first.at("id").as_string();
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(id.substr(15, 3), id.substr(10, 3));  // group 3 repeats the end of group 2
  EXPECT_TRUE(id[19] >= '8' && id[19] <= 'b');
  EXPECT_LT(std::stoull(first.at("n").as_string()), 4294967295ull);
  const std::string lock = read(dir.path() / ".kivo.lock");
  EXPECT_TRUE(lock.starts_with("id " + id + "\n"));
  // A later run reads the stored id instead of generating a new one.
  EXPECT_EQ(resolved("!active\nid:once\n", dir.options()).at("id"), Value(id));

  // A lock line may end in CR LF, may lack a value, or may separate key and value with several
  // spaces; id reads as abc.
  dir.write(".kivo.lock", "idx 5\r\nid\nid   abc\n");
  EXPECT_EQ(resolved("!active\nid:once\nidx:once\n", dir.options()).at("id"), Value("abc"));
  LockFiles files(dir.path().string());
  // store replaces the idx line in place, and save writes it with a plain newline while the other
  // lines stay byte for byte.
  files.store(dir.path().string(), "idx", "6");
  files.save();
  EXPECT_EQ(read(dir.path() / ".kivo.lock"), "idx 6\nid\nid   abc\n");
}

// A base spelled with a trailing /. and the canonical form of the same directory share one lock
// file, which is read only once.
TEST(EngineFiles, LockFileIsReadOnceAndWrittenOnceAtTheEnd) {
  TempDir dir;
  dir.write("part.kivo", "!active\nb:once\n");
  dir.write("d/part.kivo", "!active\nc:once\n");
  std::string doc = "!active\nsub:include part.kivo\nnested:include d/part.kivo\n";
  for (int i = 0; i < 2000; ++i) doc += "k" + std::to_string(i) + ":once\n";
  // The included document gets its directory's canonical path as base, which spells the same
  // directory differently: both share one lock file.
  Options options;
  options.base_path = dir.path().string() + "/.";
  RunState run(options);
  ParseResult result = parse_with(doc, true);
  resolve_document(result, run, DocumentFrame::outermost(options));
  const Object root = result.root.as_object();
  // A document in a subdirectory keeps its values in that directory's lock file.
  EXPECT_EQ(run.lock_files.reads(), 2u);
  EXPECT_EQ(run.lock_files.writes(), 0u);  // the run has not ended yet
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".kivo.lock"));
  // Each of the two files is written once; the second save adds no writes.
  run.lock_files.save();
  run.lock_files.save();
  EXPECT_EQ(run.lock_files.writes(), 2u);
  EXPECT_EQ(read(dir.path() / "d" / ".kivo.lock"), "c " + at(root, "nested.c").as_string() + "\n");
  const std::string lock = read(dir.path() / ".kivo.lock");
  // 2000 k lines plus b from the included part.
  EXPECT_EQ(std::count(lock.begin(), lock.end(), '\n'), 2001);
  EXPECT_NE(lock.find("b " + at(root, "sub.b").as_string() + "\n"), std::string::npos);
  EXPECT_NE(lock.find("k1999 " + root.at("k1999").as_string() + "\n"), std::string::npos);
  // A run that only reads writes nothing: the file keeps its identity.
  const auto inode = [&] {
    struct stat st {};
    ::stat((dir.path() / ".kivo.lock").c_str(), &st);
    return st.st_ino;
  };
  const auto before = inode();
  EXPECT_EQ(resolved(doc, dir.options()).at("k7"), root.at("k7"));
  EXPECT_EQ(inode(), before);
}

// An existing lock file keeps its lines, gets the new key after them, and keeps its 0600 mode. No
// temporary file is left in the directory.
TEST(EngineFiles, LockFileWriteIsAtomicAndKeepsTheMode) {
  TempDir dir;
  dir.write(".kivo.lock", "old 1\n");
  std::filesystem::permissions(dir.path() / ".kivo.lock", std::filesystem::perms(0600));
  resolved("!active\nid:once\n", dir.options());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{".kivo.lock"});  // no temporary file left behind
  EXPECT_TRUE(read(dir.path() / ".kivo.lock").starts_with("old 1\nid "));
  EXPECT_EQ(std::filesystem::status(dir.path() / ".kivo.lock").permissions(),
            std::filesystem::perms(0600));
}

// The cases are a link to an outside file, a dangling link, a directory and invalid UTF-8. In each
// the id is generated fresh, the lock path keeps its type, the outside file is untouched and no
// other file appears.
TEST(EngineFiles, LockFileThatIsNotAPlainFileIsNeitherReadNorReplaced) {
  namespace fs = std::filesystem;
  TempDir dir;
  const fs::path base = dir.path() / "base";
  // Outside sits beside base, so a link to it leaves the base directory.
  const fs::path outside = dir.path() / "elsewhere";  // beside the base, not inside it
  fs::create_directories(base);
  Options options;
  options.base_path = base.string();
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"link to a file outside",
       [&] {
         std::ofstream(outside) << "id outside\n";
         fs::create_symlink(outside, base / ".kivo.lock");
       }},
      {"link to a missing file outside", [&] { fs::create_symlink(outside, base / ".kivo.lock"); }},
      {"directory", [&] { fs::create_directory(base / ".kivo.lock"); }},
      {"invalid UTF-8", [&] { std::ofstream(base / ".kivo.lock") << "id \xff\n"; }},
  };
  for (const Case& c : cases) {
    // Each case starts with no lock entry and no outside file.
    fs::remove_all(base / ".kivo.lock");
    fs::remove(outside);
    c.make();
    // symlink_status inspects the link itself, so replacing a link with a file would show as a
    // type change.
    const fs::file_status before = fs::symlink_status(base / ".kivo.lock");
    const std::string outside_before = fs::exists(outside) ? read(outside) : "(none)";
    const Object root = resolved("!active\nid:once\n", options);
    EXPECT_EQ(root.at("id").as_string().size(), 36u) << c.name;  // generated, not read
    EXPECT_EQ(fs::symlink_status(base / ".kivo.lock").type(), before.type()) << c.name;
    EXPECT_EQ(fs::exists(outside) ? read(outside) : "(none)", outside_before) << c.name;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(base)) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{".kivo.lock"}) << c.name;
  }
}

// A weight of 100 against zeros always picks the first item, and a zero total falls back to a
// uniform pick.
TEST(EngineFiles, WeightedRandom) {
  const std::vector<Value> items = {Value("a"), Value("b"), Value("c")};
  int counts[3] = {0, 0, 0};
  for (int i = 0; i < 3000; ++i) {
    const Value v = weighted_random(items, {100, 0, 0});
    // The first letter gives the index: a is 0, b is 1, c is 2.
    counts[v.as_string()[0] - 'a']++;
  }
  EXPECT_EQ(counts[1] + counts[2], 0);
  const Value only = weighted_random({Value(1), Value(2)}, {0, 0});  // total 0: uniform
  EXPECT_TRUE(only == Value(1) || only == Value(2));
  // Missing weights share what the given ones leave of 100, or repeat their average.
  for (int i = 0; i < 200; ++i) {
    // With both given weights negative, the item without a weight is the only one ever drawn.
    EXPECT_EQ(weighted_random({Value(1), Value(2), Value(3)}, {-5, -5}), Value(3));
  }
  // The random marker picks one of its list items; a one-item list always gives that item.
  const Object root = resolved("!active\npick:random\n  - a\n  - b\nnone:random\n  - x\n", {});
  EXPECT_TRUE(root.at("pick") == Value("a") || root.at("pick") == Value("b"));
  EXPECT_EQ(root.at("none"), Value("x"));
}
