// The ostrelquillan-mmdb command line: write a database from a JSON spec, then look addresses up.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::string kTool = OQ_BUILD_DIR "/bin/ostrelquillan-mmdb";

struct Result {
  int status;
  std::string output;
};

Result run(const std::string& arguments) {
  Result result{-1, ""};
  FILE* pipe = ::popen((kTool + " " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer{};
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), got);
  result.status = ::pclose(pipe);
  return result;
}

TEST(MmdbTool, WritesAndLooksUp) {
  const auto dir = std::filesystem::temp_directory_path() / ("oq-mmdb-tool-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string spec = (dir / "spec.json").string(), db = (dir / "db.mmdb").string();
  std::ofstream(spec) << R"({"ip_version": 6, "networks": [
      {"network": "198.51.100.0/24", "data": {"country_code": "DE", "asn": "AS3320", "n": 7}},
      {"network": "2001:db8::/32", "data": ["a", true]}]})";
  ASSERT_EQ(run("write " + spec + " " + db).status, 0);

  const Result lookup = run("lookup " + db + " 198.51.100.9 2001:db8::1 192.0.2.1");
  EXPECT_EQ(lookup.status, 0);
  EXPECT_EQ(lookup.output,
            "198.51.100.9/24 {\"country_code\":\"DE\",\"asn\":\"AS3320\",\"n\":7}\n"
            "2001:db8::1/32 [\"a\",true]\n"
            "192.0.2.1 not found\n");

  const Result bad = run("lookup " + db + " not-an-address");
  EXPECT_NE(bad.status, 0);
  EXPECT_EQ(bad.output, "ostrelquillan-mmdb: bad IP not-an-address\n");
  EXPECT_NE(run("lookup " + spec + " 1.2.3.4").output.find("metadata marker not found"), std::string::npos);
  EXPECT_NE(run("").status, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
