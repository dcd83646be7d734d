// A session's journal becomes the recording: each list in the order its records came, the last of
// the records that describe something, a write's answers in its on_write entry only when the
// device accepted no other write like it, repeated waits written out, and a line cut off by a
// killed host left out. A file that is no journal is refused and nothing is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "record/JournalScenario.h"
#include "record/SessionJournal.h"

namespace cardble::record {
namespace {

namespace fs = std::filesystem;

class RecordJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() /
        ("record-journal-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Journal(const std::vector<std::vector<std::string_view>>& records,
                      const std::string& cutOff = "") {
    const std::string path = (folder_ / "session.json.journal").string();
    std::ofstream out(path, std::ios::binary);
    out << kJournalFirstLine << "\n";
    for (const auto& fields : records) out << JournalLine(fields);
    out << cutOff;
    return path;
  }
  std::string Target() const { return (folder_ / "session.json").string(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder_;
};

TEST_F(RecordJournal, BecomesTheScenario) {
  const char* first = "\"on_write\": \"c\", \"hex\": \"10\"";
  const char* twice = "\"on_write\": \"c\", \"hex\": \"20\"";
  const std::string journal =
      Journal({{"S", "{\n  \"description\": \"old\""},
               {"D", "0", "{\n    \"friendly_name\": null"},
               {"Q", "0", "0", "\"r\""},
               {"R", "0", "0", "\"0102\""},
               {"W", "0", first},
               {"N", "0", "1", first, "5", "{ \"at_ms\": 5, \"notify\": \"n\", \"hex\": \"aa\" }",
                "\"notify\": \"n\", \"hex\": \"aa\""},
               {"N", "0", "1", first, "7", "{ \"at_ms\": 7, \"notify\": \"n\", \"hex\": \"bb\" }",
                "\"notify\": \"n\", \"hex\": \"bb\""},
               {"W", "0", twice},
               {"W", "0", twice},
               {"N", "0", "3", twice, "1", "{ \"at_ms\": 9, \"notify\": \"n\", \"hex\": \"cc\" }",
                "\"notify\": \"n\", \"hex\": \"cc\""},
               {"N", "0", "3", twice, "2", "{ \"at_ms\": 10, \"disconnect\": true }", ""},
               {"R", "0", "0", "\"0304\""},
               {"S", "{\n  \"description\": \"d\""},
               {"D", "0", "{\n    \"friendly_name\": \"R\""},
               {"F", "0", "\n      { \"operation\": \"read\", \"answers\": [\"0x80070005\"] }"},
               {"H", "{ \"enumerate\": true }"},
               {"E", "{ \"event\": \"a\" }"},
               {"E", "{ \"event\": \"a\" }"},
               {"H", "{ \"wait_for\": { \"event\": \"a\" } }", "2"},
               {"T", "1", "{ \"wait_for\": { \"event\": \"b\" } }", "{ \"wait_ms\": 5 }"},
               {"E", "{ \"event\": \"b\" }"}},
              "E\t{ \"event\": \"cut");
  ASSERT_EQ(WriteScenarioFromJournal(journal, Target()), std::nullopt);
  EXPECT_EQ(Read(Target()), R"({
  "description": "d",
  "devices": [
  {
    "friendly_name": "R",
    "reads": {
      "r": ["0102", "0304"] },
    "faults": [
      { "operation": "read", "answers": ["0x80070005"] } ],
    "script": [
      { "at_ms": 9, "notify": "n", "hex": "cc" },
      { "at_ms": 10, "disconnect": true },
      { "on_write": "c", "hex": "10", "then": [{ "notify": "n", "hex": "aa", "after_ms": 5 }, { "notify": "n", "hex": "bb", "after_ms": 7 }] } ]
  } ],
  "host": [
    { "enumerate": true },
    { "wait_for": { "event": "a" } },
    { "wait_for": { "event": "a" } },
    { "wait_for": { "event": "b" } },
    { "wait_ms": 5 } ],
  "expect": [
    { "event": "a" },
    { "event": "a" },
    { "event": "b" } ]
}
)");
}

TEST_F(RecordJournal, WhatIsNoJournalIsRefused) {
  struct Case {
    const char* name;
    std::string text;
    const char* said;
  };
  const std::string start = std::string(kJournalFirstLine) + "\n";
  const std::vector<Case> cases = {
      {"another file", "{ \"devices\": [] }\n", "is no session journal"},
      {"an unknown record", start + "S\thead\nX\tthing\n", "line 3"},
      {"a record short of fields", start + "S\thead\nR\t0\t0\n", "line 3"},
      {"a device that is no number", start + "S\thead\nD\tfirst\thead\n", "line 3"},
      {"a queue out of turn", start + "S\thead\nQ\t0\t1\t\"r\"\n", "line 3"},
      {"no session in it", start, "holds no session"},
  };
  for (const Case& c : cases) {
    const std::string journal = (folder_ / "file.journal").string();
    std::ofstream(journal, std::ios::binary) << c.text;
    const std::optional<std::string> failure = WriteScenarioFromJournal(journal, Target());
    ASSERT_TRUE(failure.has_value()) << c.name;
    EXPECT_NE(failure->find(c.said), std::string::npos) << c.name << ": " << *failure;
    EXPECT_FALSE(fs::exists(Target())) << c.name;
  }
}

}  // namespace
}  // namespace cardble::record
