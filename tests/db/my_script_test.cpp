// Where a MySQL script is cut into batches: only at the ends the server itself
// sees, and never inside or after what could hold a block of statements.
#include "db/my_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs a table of scripts through db::my_script_batches and compares the pieces with those written
// out by hand. Each row carries its script, the expected pieces and the two settings that steer
// the cutting. The pieces are then joined again and held against the script, so a row passes only
// if the cuts fall where expected and no byte is lost, doubled or moved.
struct Case {
  const char* name;
  std::string sql;
  std::vector<std::string> batches;
  // Whether a backslash escapes inside a quoted string. For 'a\';SELECT 1' true carries the string
  // on to the quote after the 1, so that ';' is text; false ends it right after the backslash, and
  // the same ';' becomes a cut.
  bool escapes = true;
  // The least length of a batch before a cut is taken. At 1 a single statement is long enough, so
  // the rows show each permitted cut; a larger value joins neighbours.
  std::size_t batch = 1;
};

TEST(MyScriptBatches, CutsOnlyWhereTheServerEndsAStatement) {
  // Each is 25 bytes long, which the size row relies on: with a least size of 30, one falls short
  // and two make 50, so four statements come out as two pairs.
  const std::string i1 = "INSERT INTO t VALUES (1);", i2 = "INSERT INTO t VALUES (2);";
  // Rows that end after the batches take the defaults. Where a block may begin, the expected batch
  // also holds the statement just before it and runs to the script's end. An empty script still
  // gives one batch, the empty one.
  const std::vector<Case> cases = {
      {"plain statements", i1 + i2 + "UPDATE t SET a = 1", {i1, i2, "UPDATE t SET a = 1"}},
      {"blanks and comments after the last end stay with it",
       i1 + " \n-- end;\n/* x */\n",
       {i1 + " \n-- end;\n/* x */\n"}},
      {"a ';' in quotes and names",
       "INSERT INTO `a;b` VALUES ('x;y', \"z;\");SELECT 1",
       {"INSERT INTO `a;b` VALUES ('x;y', \"z;\");", "SELECT 1"}},
      {"doubled quotes", "INSERT INTO t VALUES ('it''s;');SELECT 1", {"INSERT INTO t VALUES ('it''s;');", "SELECT 1"}},
      {"a backslash escapes",
       "INSERT INTO t VALUES ('a\\';SELECT 1');SELECT 2",
       {"INSERT INTO t VALUES ('a\\';SELECT 1');", "SELECT 2"}},
      // without escapes the string ends at the second quote, as the server reads it then
      {"a backslash escapes nothing",
       "INSERT INTO t VALUES ('a\\';SELECT 1');SELECT 2",
       {"INSERT INTO t VALUES ('a\\';", "SELECT 1');SELECT 2"},
       false},
      {"a backslash in double quotes stops the cutting",
       "INSERT INTO t VALUES (\"a\\\";b\");SELECT 1;SELECT 2",
       {"INSERT INTO t VALUES (\"a\\\";b\");SELECT 1;SELECT 2"}},
      {"comments", i1 + " # x;y\n" + i2 + " /* ; */ SELECT 3", {i1, " # x;y\n" + i2, " /* ; */ SELECT 3"}},
      {"'--' without a blank is no comment", "SELECT 1--1;SELECT 2", {"SELECT 1--1;", "SELECT 2"}},
      {"a procedure goes whole",
       "CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END;SELECT 3",
       {"CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END;SELECT 3"}},
      {"a block after plain statements goes with the one before",
       i1 + "IF 1 THEN " + i2 + " END IF;" + i1,
       {i1 + "IF 1 THEN " + i2 + " END IF;" + i1}},
      {"an empty statement is not cut before", i1 + ";SELECT 1", {i1 + ";SELECT 1"}},
      {"DELIMITER is the client's", i1 + "DELIMITER //\nSELECT 1//", {i1 + "DELIMITER //\nSELECT 1//"}},
      {"a quote left open", i1 + "INSERT INTO t VALUES ('a);SELECT 1", {i1, "INSERT INTO t VALUES ('a);SELECT 1"}},
      {"sql_mode that leaves the reading",
       "SET NAMES utf8mb4;SET sql_mode='ANSI';SELECT 1",
       {"SET NAMES utf8mb4;", "SET sql_mode='ANSI';", "SELECT 1"}},
      {"sql_mode that may change it",
       "SET sql_mode='NO_BACKSLASH_ESCAPES';SELECT '\\';SELECT 1",
       {"SET sql_mode='NO_BACKSLASH_ESCAPES';SELECT '\\';SELECT 1"}},
      {"sql_mode from a variable", "SET SQL_MODE=@OLD_SQL_MODE;SELECT 1", {"SET SQL_MODE=@OLD_SQL_MODE;SELECT 1"}},
      {"executable comments of words", "/*!40101 SET NAMES utf8 */;" + i1, {"/*!40101 SET NAMES utf8 */;", i1}},
      {"executable comments of statements",
       "/*!50003 CREATE PROCEDURE p() BEGIN SELECT 1; END */;SELECT 2",
       {"/*!50003 CREATE PROCEDURE p() BEGIN SELECT 1; END */;SELECT 2"}},
      {"CREATE and ALTER by their second word",
       "CREATE TABLE a (x INT);ALTER TABLE a ADD y INT;CREATE TRIGGER g;SELECT 1",
       {"CREATE TABLE a (x INT);", "ALTER TABLE a ADD y INT;CREATE TRIGGER g;SELECT 1"}},
      {"batches of at least the size", i1 + i2 + i1 + i2, {i1 + i2, i1 + i2}, true, 30},
      {"one statement", "SELECT 1", {"SELECT 1"}},
      {"nothing", "", {""}},
  };
  for (const auto& c : cases) {
    const auto got = db::my_script_batches(c.sql, c.escapes, c.batch);
    // Copied into strings so the pieces compare directly with the expected vector.
    std::vector<std::string> texts(got.begin(), got.end());
    EXPECT_EQ(texts, c.batches) << c.name;
    // Blanks, comments and the ';' itself must survive in some batch; this also catches a row
    // whose expected pieces don't add up to its script.
    std::string joined;
    for (const auto& t : texts) joined += t;
    EXPECT_EQ(joined, c.sql) << c.name;
  }
}

}  // namespace
