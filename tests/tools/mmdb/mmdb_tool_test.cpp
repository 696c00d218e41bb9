// The ostrelquillan-mmdb command line: write a database from a JSON spec, look addresses up, and
// say which file, line and key a fault is in.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_processes.h"
#include "file_fixture.h"

namespace {

// The path is built by joining adjacent string literals, so OQ_BUILD_DIR must expand to a string
// literal and the tool's location is fixed when the test is compiled.
const std::string kTool = OQ_BUILD_DIR "/bin/ostrelquillan-mmdb";

class MmdbTool : public oq::test::FileFixture {
 protected:
  // The arguments are taken by value so the tool's path can be put in front of them as the program
  // name, giving runForOutput a full command line.
  oq::test::ProgramOutput run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kTool);
    return oq::test::runForOutput({std::move(arguments)});
  }
  // A small database with one IPv4 and one IPv6 network.
  std::string database() {
    // The database is written into the fixture's directory, where file() also puts the spec, so
    // each test works in its own directory.
    const std::string db = (dir_ / "db.mmdb").string();
    // The spec asks for ip_version 6 and lists one IPv4 and one IPv6 network. Its two data values,
    // an object of strings and a number and an array holding a boolean, are what the lookup test
    // expects back verbatim as JSON.
    const auto written = run({"write", file("spec.json", R"({"ip_version": 6, "networks": [
        {"network": "198.51.100.0/24", "data": {"country_code": "DE", "asn": "AS3320", "n": 7}},
        {"network": "2001:db8::/32", "data": ["a", true]}]})"), db});
    // This is EXPECT rather than ASSERT, so a failed write is reported with the tool's stderr and
    // the path is still returned; the caller then fails at its own checks.
    EXPECT_EQ(written.status, 0) << written.err;
    return db;
  }
};

TEST_F(MmdbTool, WritesAndLooksUpGoingOnPastABadAddress) {
  const std::string db = database();
  const auto lookup = run({"lookup", db, "198.51.100.9", "not-an-address", "2001:db8::1", "192.0.2.1"});
  EXPECT_EQ(lookup.status, 1);
  EXPECT_EQ(lookup.out,
            "198.51.100.9/24 {\"country_code\":\"DE\",\"asn\":\"AS3320\",\"n\":7}\n"
            "2001:db8::1/32 [\"a\",true]\n"
            "192.0.2.1 not found\n");
  EXPECT_EQ(lookup.err, "ostrelquillan-mmdb: " + db + ": bad IP not-an-address\n");
  // An address that is merely not found exits with 0, so the status of 1 above comes from the bad
  // address alone.
  EXPECT_EQ(run({"lookup", db, "192.0.2.1"}).status, 0);
}

TEST_F(MmdbTool, FilesThatAreNoDatabaseAreNamed) {
  const std::string db = database();
  std::string cut;
  {
    std::ifstream in(db, std::ios::binary);
    // The whole file is read as raw bytes; istreambuf_iterator does no whitespace skipping or
    // newline translation.
    cut.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Cutting the database in half keeps data but loses its tail, and the test expects this to be
  // reported like the empty and text files.
  cut.resize(cut.size() / 2);
  const std::string missing = (dir_ / "missing.mmdb").string();
  const struct {
    std::string path, error;
  } cases[] = {
      {file("empty.mmdb", ""), "empty.mmdb: metadata marker not found"},
      {file("text.mmdb", "hello\n"), "text.mmdb: metadata marker not found"},
      {file("cut.mmdb", cut), "cut.mmdb: metadata marker not found"},
      {dir_.string(), "cannot open " + dir_.string() + ": Is a directory"},
      {missing, "cannot open " + missing + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto lookup = run({"lookup", c.path, "192.0.2.1"});
    EXPECT_EQ(lookup.status, 1) << c.path;
    EXPECT_TRUE(lookup.out.empty()) << c.path;
    // The message is matched as a substring because the tool puts its own name before it, and for
    // files it also puts the path.
    EXPECT_NE(lookup.err.find(c.error), std::string::npos) << lookup.err;
  }
}

TEST_F(MmdbTool, SpecFaultsNameTheLineAndTheKey) {
  const struct {
    std::string spec, error;
  } cases[] = {
      {"{\"networks\": [\n  {\"network\": \"10.0.0.0/8\",\n   \"data\": null}]}", "spec.json:3: networks[0].data: "},
      {"{\"networks\": [\n  {\"network\": \"10.0.0.0/33\", \"data\": 1}]}",
       "spec.json:2: networks[0].network: bad prefix length in 10.0.0.0/33"},
      {"{\"networks\": [{\"network\": \"10.0.0.0/8\", \"data\": 1},\n"
       "  {\"network\": \"192.0.2.0/24\", \"data\": 2},\n  {\"network\": \"10.1.0.0/16\", \"data\": 3}]}",
       "spec.json:3: networks[2].network: 10.1.0.0/16 overlaps 10.0.0.0/8 of networks[0]"},
      {"{\n  \"ip_version\": 5,\n  \"networks\": []}", "spec.json:2: ip_version: must be 4 or 6, not 5"},
      {"{\"networks\": [\n  {\"data\": 1}]}", "spec.json:2: networks[0]: no \"network\""},
      {"{\"ip_version\": 6}", "spec.json:1: no \"networks\""},
      {"{\"networks\": [\n  1,\n", "spec.json:3: syntax error"},
  };
  for (const auto& c : cases) {
    const auto written = run({"write", file("spec.json", c.spec), (dir_ / "out.mmdb").string()});
    EXPECT_EQ(written.status, 1) << c.spec;
    // The expected errors start with the bare name spec.json, and joining them to dir_ gives the
    // full path the tool prints. rfind(x, 0) == 0 is a starts-with test, so text after the
    // expected prefix, such as the parser's own wording after "networks[0].data: ", is not
    // checked.
    EXPECT_EQ(written.err.rfind("ostrelquillan-mmdb: " + (dir_ / c.error).string(), 0), 0u) << written.err;
  }
}

TEST_F(MmdbTool, CommandLineFaultsAreUsageErrors) {
  const std::string db = database();
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{}, "no command given"},
      {{"lookup", db}, "lookup needs an IP"},
      {{"lookup"}, "lookup needs a FILE and an IP"},
      {{"write", db}, "write takes SPEC.json and OUT"},
      {{"find", db, "192.0.2.1"}, "unknown command 'find'"},
  };
  for (const auto& c : cases) {
    const auto result = run(c.arguments);
    // Usage faults exit with 2, which keeps them apart from the status of 1 used for bad files and
    // specs. The message is followed by the usage text, which the check below requires to begin
    // immediately after the message's newline.
    EXPECT_EQ(result.status, 2) << c.error;
    EXPECT_TRUE(result.out.empty());
    EXPECT_EQ(result.err.rfind("ostrelquillan-mmdb: " + c.error + "\nusage: ostrelquillan-mmdb lookup", 0), 0u)
        << result.err;
  }
}

}  // namespace
