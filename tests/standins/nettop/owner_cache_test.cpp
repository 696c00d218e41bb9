// The nettop tool's owner cache: its file, and snapshots made with it against snapshots made by a
// fresh look through every process, under churn and with hostile cache contents.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>

#include "files/files.h"
#include "loopback.h"
#include "nettop/owner_cache.h"
#include "nettop/snapshot.h"
#include "own_network.h"
#include "proc/process_stat.h"
#include "proc/sock_diag.h"
#include "socket_holders.h"
#include "child_processes.h"

namespace oq::nettop {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

OwnerCache sampleCache() {
  OwnerCache cache;
  cache.scope = {"8b2f8a3e-1d7c-4d0e-9a55-0c6f2b1e7d42", 4026531836, 1000};
  cache.processes = {{812, 51234}, {4242, 9000001}};
  cache.owners = {{77001, 812, 3}, {77002, 4242, 17}, {77010, 4242, 18}};
  cache.unowned = {{66000, 0x1122334455667788}};
  return cache;
}

TEST(OwnerCacheFile, DecodesWhatItEncodedAndNothingDamaged) {
  const OwnerCache cache = sampleCache();
  const std::string bytes = cache.encode();
  EXPECT_EQ(OwnerCache::decode(bytes), cache);
  EXPECT_EQ(OwnerCache::decode(OwnerCache{}.encode()), OwnerCache{});

  const std::vector<std::pair<const char*, std::function<void(std::string&)>>> damages = {
      {"empty", [](std::string& b) { b.clear(); }},
      {"cut short", [](std::string& b) { b.resize(b.size() - 9); }},
      {"one byte more", [](std::string& b) { b.push_back('\0'); }},
      {"a changed pid", [](std::string& b) { b[b.size() / 2] ^= 0x01; }},
      {"a changed checksum", [](std::string& b) { b.back() ^= 0x40; }},
      {"another marker", [](std::string& b) { b[3] = 'X'; }},
      {"text", [](std::string& b) { b = "OQ-NETTOP-OWNERS-1\nnot a cache at all, but long enough to hold a checksum"; }},
  };
  for (const auto& [what, damage] : damages) {
    SCOPED_TRACE(what);
    std::string damaged = bytes;
    damage(damaged);
    EXPECT_FALSE(OwnerCache::decode(damaged));
  }
}

class OwnerCacheFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "oq-nettop-cache-XXXXXX").string();
    runtime = ::mkdtemp(pattern.data());
    file = runtime / "ostrelquillan" / "nettop-owners";
  }
  void TearDown() override { fs::remove_all(runtime); }
  fs::path runtime;
  fs::path file;
};

TEST_F(OwnerCacheFolder, SavesPrivatelyAndLoadsOnlyItsOwnScope) {
  const OwnerCache cache = sampleCache();
  ASSERT_TRUE(saveCache(file, cache));
  EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(loadCache(file, cache.scope), cache);

  CacheScope otherBoot = cache.scope;
  otherBoot.bootId = "0f0f0f0f-0000-4000-8000-000000000000";
  CacheScope otherNamespace = cache.scope;
  otherNamespace.pidNamespace += 1;
  CacheScope otherUser = cache.scope;
  otherUser.user = 1001;
  for (const CacheScope& scope : {otherBoot, otherNamespace, otherUser}) EXPECT_FALSE(loadCache(file, scope));

  // A file others may write to is not read.
  fs::permissions(file, fs::perms::group_write, fs::perm_options::add);
  EXPECT_FALSE(loadCache(file, cache.scope));
  fs::permissions(file, fs::perms::group_write, fs::perm_options::remove);
  fs::permissions(file.parent_path(), fs::perms::others_write, fs::perm_options::add);
  EXPECT_FALSE(loadCache(file, cache.scope));
  EXPECT_FALSE(saveCache(file, cache));
}

TEST(OwnerCacheFile, LivesInTheRuntimeFolder) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string restore = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", "/tmp", 1);
  EXPECT_EQ(defaultCacheFile(), fs::path("/tmp/ostrelquillan/nettop-owners"));
  for (const char* unusable : {"", "relative/folder", "/no/such/folder"}) {
    ::setenv("XDG_RUNTIME_DIR", unusable, 1);
    EXPECT_FALSE(defaultCacheFile()) << unusable;
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(defaultCacheFile());
  if (saved) ::setenv("XDG_RUNTIME_DIR", restore.c_str(), 1);
}

// Snapshots of the sockets of this test alone (in a network namespace of its own), each with the
// cache compared with one made by a fresh look through every process.
class CachedSnapshots : public OwnerCacheFolder {
 protected:
  void SetUp() override {
    OwnerCacheFolder::SetUp();
    if (::geteuid() != 0 || !test::isolateNetwork()) GTEST_SKIP() << "needs root, for a network namespace";
  }

  // The snapshot with the cache, which must equal a fresh one.
  OwnerLookup expectSameAsFresh() {
    OwnerLookup lookup;
    const std::string cached = snapshotText({file, 0, std::nullopt, std::nullopt}, &lookup);
    const std::string fresh = snapshotText({std::nullopt, 0, std::nullopt, std::nullopt});
    EXPECT_EQ(cached, fresh);
    return lookup;
  }

  // The cache as the last snapshot left it, changed and written back.
  void rewriteCache(const std::function<void(OwnerCache&)>& change) {
    auto cache = loadCache(file, CacheScope::current());
    ASSERT_TRUE(cache);
    change(*cache);
    ASSERT_TRUE(saveCache(file, *cache));
  }

  std::vector<test::LoopbackPair> own;
};

TEST_F(CachedSnapshots, StayExactThroughRandomChurnOfSocketsAndProcesses) {
  // OQ_TEST_SEED replays a failed run.
  const char* replay = std::getenv("OQ_TEST_SEED");
  const unsigned seed = replay ? static_cast<unsigned>(std::stoul(replay)) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto pick = [&](size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random); };
  // Forked from this test, so they share its sockets; those that ran sleep take no more orders.
  std::vector<std::unique_ptr<test::SocketHolder>> holders;
  std::vector<std::unique_ptr<test::SocketHolder>> sleeping;
  size_t quietRounds = 0;

  own = test::openLoopbackPairs(6);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const size_t change = pick(10);
    switch (change) {
      case 0:
        for (auto& pair : test::openLoopbackPairs(1 + pick(3))) own.push_back(std::move(pair));
        break;
      case 1:
        if (!own.empty()) own.erase(own.begin() + static_cast<ptrdiff_t>(pick(own.size())));
        break;
      case 2:
        if (holders.size() + sleeping.size() < 8) holders.push_back(std::make_unique<test::SocketHolder>());
        break;
      case 3:
        if (!holders.empty()) {
          ASSERT_TRUE(holders[pick(holders.size())]->closeSocket(static_cast<int>(pick(64))));
        }
        break;
      case 4:
        if (!holders.empty()) {
          ASSERT_TRUE(holders[pick(holders.size())]->openConnections(1 + static_cast<int>(pick(2))));
        }
        break;
      case 5:
        if (!holders.empty()) holders.erase(holders.begin() + static_cast<ptrdiff_t>(pick(holders.size())));
        if (!sleeping.empty() && pick(2) == 0) sleeping.erase(sleeping.begin());
        break;
      case 6:
        // The sleeping process keeps its id and start time, but not its name nor every socket.
        if (!holders.empty()) {
          const auto which = holders.begin() + static_cast<ptrdiff_t>(pick(holders.size()));
          ASSERT_TRUE((*which)->execSleep());
          sleeping.push_back(std::move(*which));
          holders.erase(which);
        }
        break;
      case 7:
        if (!own.empty()) {
          const test::LoopbackPair& pair = own[pick(own.size())];
          test::transfer(pair.client(), pair.server(), 1000 + pick(5000));
        }
        break;
      default:
        break;
    }
    const OwnerLookup lookup = expectSameAsFresh();
    if (round > 0 && change >= 7) {
      // Nothing changed hands: every owner was remembered and read again, nobody looked through.
      EXPECT_FALSE(lookup.fullPass);
      EXPECT_EQ(lookup.confirmed, lookup.owners.size());
      ++quietRounds;
    }
  }
  EXPECT_GT(quietRounds, 0u);
}

// Each case makes a cache that names, for every socket of this test, a holder the fresh look would
// not choose, or that does not hold it at all; the snapshot must still be the fresh one.
TEST_F(CachedSnapshots, StayExactWithHostileCaches) {
  test::SocketHolder stranger;  // started before our sockets: it holds none of them
  own = test::openLoopbackPairs(3);
  test::SocketHolder child;  // holds our sockets too, under the same descriptors, with a higher pid
  ASSERT_GT(stranger.pid(), 0);
  ASSERT_GT(child.pid(), 0);

  // Every remembered owner moved to `holder`, which is known with its start time + `skew`.
  auto moveTo = [](const test::SocketHolder& holder, uint64_t skew) {
    const pid_t pid = holder.pid();
    const uint64_t start = proc::processStartTime(pid).value_or(0) + skew;
    return [pid, start](OwnerCache& cache) {
      for (OwnerCache::Owner& owner : cache.owners) owner.pid = pid;
      std::erase_if(cache.processes, [&](const OwnerCache::Process& p) { return p.pid == pid; });
      cache.processes.push_back({pid, start});
    };
  };
  struct Case {
    const char* name;
    std::function<void(OwnerCache&)> change;
    std::function<bool()> prepare = [] { return true; };
  };
  const Case cases[] = {
      {"a stale pid: the holder's start time is not the one remembered", moveTo(child, 1)},
      {"a process of another user that holds the sockets too", moveTo(child, 0),
       [&] { return child.becomeUser(kNobody); }},
      {"a running process that holds none of them", moveTo(stranger, 0)},
      {"pids nobody has",
       [](OwnerCache& cache) {
         int pid = 4194304;  // above the kernel's largest
         for (OwnerCache::Owner& owner : cache.owners) owner.pid = pid++;
       }},
      {"descriptors swapped between sockets",
       [](OwnerCache& cache) {
         for (size_t i = 0; i + 1 < cache.owners.size(); i += 2) std::swap(cache.owners[i].fd, cache.owners[i + 1].fd);
       }},
      {"every socket held by nobody",
       [](OwnerCache& cache) {
         for (const proc::InetSocket& socket : proc::dumpSockets(IPPROTO_TCP, proc::kAllButListen, false)) {
           if (socket.inode != 0) cache.unowned.push_back({socket.inode, socket.cookie});
         }
         std::sort(cache.unowned.begin(), cache.unowned.end(), [](auto& a, auto& b) { return a.inode < b.inode; });
         cache.owners.clear();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    expectSameAsFresh();  // a genuine cache first
    ASSERT_TRUE(c.prepare());
    rewriteCache(c.change);
    expectSameAsFresh();
  }

  // A damaged file is read as none, and replaced.
  expectSameAsFresh();
  std::string bytes = files::readTrustedFile(file, 1 << 20, nullptr).value_or("");
  ASSERT_FALSE(bytes.empty());
  bytes[bytes.size() / 3] ^= 0x10;
  ASSERT_TRUE(files::writeFileAtomically(file, bytes, 0600));
  EXPECT_TRUE(expectSameAsFresh().fullPass);
  EXPECT_TRUE(loadCache(file, CacheScope::current()));
}

// Run by another user, the tool cannot read root's descriptors: a cache that names root's process
// as the owner of root's sockets must not make them show up.
TEST_F(CachedSnapshots, ReadByAnotherUserNamesNoProcessItCannotInspect) {
  own = test::openLoopbackPairs(2);
  expectSameAsFresh();
  ASSERT_TRUE(loadCache(file, CacheScope::current()));
  // The cache of the user the child becomes: the same remembered owners, in a folder it may read.
  fs::permissions(runtime, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(file.parent_path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  rewriteCache([](OwnerCache& cache) { cache.scope.user = kNobody; });
  fs::permissions(file, fs::perms::others_read, fs::perm_options::add);

  const int status = test::runInChild([&] {
    if (!test::becomeUser(kNobody)) return 10;
    const CacheScope scope = CacheScope::current();
    if (!loadCache(file, scope)) return 11;  // else the check below would prove nothing
    // This child holds our sockets too: it leaves itself out, as the tool does.
    OwnerLookup lookup;
    const std::string cached = snapshotText({file, ::getpid(), std::nullopt, std::nullopt}, &lookup);
    const std::string fresh = snapshotText({std::nullopt, ::getpid(), std::nullopt, std::nullopt});
    if (cached != fresh) return 12;
    return fresh == ",bytes_in,bytes_out,\n" && lookup.owners.empty() ? 0 : 13;
  }, 20000);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace oq::nettop
