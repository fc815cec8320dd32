/* The catalog query against the sqlplus stand-in, and the load of the
   spooled names into the name tree. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agents/common/kyxtrace.h"
#include "agents/oracle/utility/kyxosql.h"
#include "common/ut/numfmt.h"
#include "testbed/sqlplus_standin.h"
#include "testbed/testbed_config.h"
#include "util_io.h"

using utiltest::captureStdout;
using utiltest::slurp;

namespace {

nfDate day(int y, int m, int d) {
  nfDate n;
  memset(&n, 0, sizeof n);
  SetTwo(n.year, static_cast<uint16_t>(y));
  n.month = static_cast<uint8_t>(m);
  n.day = static_cast<uint8_t>(d);
  return n;
}

/* A whole answer of the tool: each name in hexadecimal, then the marker. */
std::string hexLines(const std::vector<std::string>& names, const std::string& between = "") {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const std::string& n : names) {
    for (unsigned char c : n) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    out += "\n" + between;
  }
  return out + "KYXO_HANDLES " + std::to_string(names.size()) + "\n";
}

// Uses lstat so that a symbolic link counts by itself, even when its target is gone. A path that
// cannot be examined counts as absent.
bool exists(const std::string& p) {
  struct stat sb;
  return lstat(p.c_str(), &sb) == 0;
}

// A directory that cannot be opened gives the same empty list as an empty one, so an empty result
// does not prove that the directory exists.
std::vector<std::string> dirEntries(const std::string& d) {
  std::vector<std::string> out;
  DIR* dir = opendir(d.c_str());
  if (!dir) return out;
  while (dirent* e = readdir(dir))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.push_back(e->d_name);
  closedir(dir);
  return out;
}

class CatalogQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kyx_sql_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    record = root + "/rec";
    ASSERT_EQ(mkdir(record.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root + "/log").c_str(), 0700), 0);
    FILE* o = fopen((root + "/kyxo.opt").c_str(), "w");
    fprintf(o, "QELI_LOG %s/log\n", root.c_str());
    fclose(o);
    setenv("KYXO_OPTFILE", (root + "/kyxo.opt").c_str(), 1);
    savedPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (std::string(KYX_TEST_ORACLE_HOME) + "/bin:" + savedPath).c_str(), 1);
    setenv(SQLPLUS_ENV_RECORD, record.c_str(), 1);
    rows = root + "/rows";
    setenv(SQLPLUS_ENV_ROWS, rows.c_str(), 1);
    setenv("TMPDIR", root.c_str(), 1);
    ASSERT_EQ(utiltest::startCatalog(), 0);
    memset(&cat, 0, sizeof cat);
    snprintf(cat.userName, sizeof cat.userName, "rman");
    // The slash in the password is deliberate test data: the logon line must come out as
    // rman/s3cret/pw@rcat, whereas a slash in the user name is refused.
    snprintf(cat.password, sizeof cat.password, "s3cret/pw");
    snprintf(cat.connString, sizeof cat.connString, "rcat");
    // The returned strings are owned by the caller. They are copied with their suffixes first and
    // freed afterwards.
    char* s = utTempName("SQLI");
    char* o2 = utTempName("SQLO");
    ASSERT_TRUE(s && o2);
    script = std::string(s) + ".sql";
    spool = std::string(o2) + "_1.out";
    free(s);
    free(o2);
    tree = new dsBPlusTree(utFreeTree);
  }
  // googletest calls this even when an assertion in SetUp stopped it early, so it has to cope with
  // members that were never filled.
  void TearDown() override {
    delete tree;
    utiltest::stopCatalog();
    // The spool must go before utTempNamesDone, because the private directory can be removed only
    // once it is empty.
    unlink(spool.c_str());
    utTempNamesDone();
    setenv("PATH", savedPath.c_str(), 1);
    for (const char* v : {"KYXO_OPTFILE", SQLPLUS_ENV_RECORD, SQLPLUS_ENV_ROWS,
                          SQLPLUS_ENV_ROWS_NOCATALOG, SQLPLUS_ENV_STATUS, SQLPLUS_ENV_SQLERROR,
                          "TMPDIR"})
      unsetenv(v);
    TEST_SYNCDBNORMAN.isSet = 0;
    TR_ORCLEVEL2 = 0;
    std::string cmd = "rm -rf '" + root + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Replaces the whole file. With the path of the spool as second argument it forges a tool
  // output, so that the load can be tested without a query.
  void writeRows(const std::string& text, const char* file = nullptr) {
    FILE* f = fopen(file ? file : rows.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
  }
  // The dates arrive by value, so the query gets pointers to copies and the caller's dates stay as
  // they are. The paths are handed over as writable buffers by &script[0].
  int16_t query(nfDate from, nfDate to, std::string* out = nullptr) {
    int16_t rc = 0;
    std::string o = captureStdout([&] {
      rc = utQueryCatalog(&cat, &script[0], &spool[0], &from, &to);
    });
    if (out) *out = o;
    return rc;
  }
  /* The one recorded run of the tool: its file's text by extension. */
  std::string recorded(const std::string& ext) {
    std::string calls = slurp(record + "/calls");
    std::string pid = calls.substr(0, calls.find('\n'));
    return slurp(record + "/" + pid + "." + ext);
  }
  int runs() {
    std::string calls = slurp(record + "/calls");
    int n = 0;
    for (char c : calls) n += c == '\n';
    return n;
  }
  bool known(const char* name) { return tree->SearchItem(const_cast<char*>(name), utFindFilename); }

  std::string root, record, rows, script, spool, savedPath;
  objCatInfo_s cat;
  // Null until SetUp gets this far, which keeps the delete in TearDown harmless after an early
  // stop.
  dsBPlusTree* tree = nullptr;
};

TEST_F(CatalogQuery, ScriptRunsWithoutShellAndNamesLoad) {
  writeRows("piece_a 5/1/2024\npiece_old 1/1/1980\npiece_b\n");
  nfDate from = day(1990, 1, 1), to = day(2024, 12, 31);
  ASSERT_EQ(query(from, to), 0);

  EXPECT_EQ(recorded("sql"),
            "rman/s3cret/pw@rcat\n"
            "WHENEVER SQLERROR EXIT FAILURE\n"
            "WHENEVER OSERROR EXIT FAILURE\n"
            "set term off \n"
            "set echo off\n"
            "set feedback off\n"
            "set heading off\n"
            "set pagesize 0\n"
            "set linesize 2048\n"
            "set wrap on\n"
            "set trimspool on\n"
            "set recsep off\n"
            "set tab off\n"
            "set timing off\n"
            "set autotrace off\n"
            "set serveroutput off\n"
            "set markup html off\n"
            "set sqlterminator on\n"
            "clear columns\n"
            "spool " + spool + "\n"
            "select rawtohex(utl_raw.cast_to_raw(handle)) from rc_backup_piece where handle is not "
            "null;\n"
            "select 'KYXO_HANDLES ' || count(*) from rc_backup_piece where handle is not null;\n"
            "spool off\n"
            "quit");
  EXPECT_EQ(recorded("args"), "sqlplus\n-L\n@" + script + "\n");
  std::string info = recorded("info");
  EXPECT_NE(info.find("script_mode=0600"), std::string::npos) << info;
  EXPECT_NE(info.find("fds=\n"), std::string::npos) << info;
  EXPECT_NE(info.find("stdin=/dev/null"), std::string::npos) << info;
  EXPECT_FALSE(exists(script)) << "the script never outlives the query";

  struct stat sb;
  ASSERT_EQ(stat(spool.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  std::string dir = spool.substr(0, spool.rfind('/'));
  ASSERT_EQ(stat(dir.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);

  ASSERT_EQ(utLoadBTree(&spool[0], &tree), 0);
  EXPECT_TRUE(known("piece_a"));
  EXPECT_TRUE(known("piece_b"));
  EXPECT_TRUE(known("piece_old")) << "every piece the catalog knows, whatever its date";
  EXPECT_FALSE(known("Session"));
  EXPECT_FALSE(exists(spool)) << "a loaded spool file is removed";
}

TEST_F(CatalogQuery, NoCatalogEmptyConnectAndSecondCatalogDuplicates) {
  writeRows("dup_piece\nrc_only\n");
  std::string vrows = root + "/vrows";
  writeRows("dup_piece 5/1/2024\nv_only 5/1/2024\n", vrows.c_str());
  setenv(SQLPLUS_ENV_ROWS_NOCATALOG, vrows.c_str(), 1);

  ASSERT_EQ(query(day(2024, 5, 1), day(2024, 5, 1)), 0);
  ASSERT_EQ(utLoadBTree(&spool[0], &tree), 0);

  cat.bNoCatalog = 1;
  cat.connString[0] = '\0';
  std::string spool1 = spool;
  spool = spool1.substr(0, spool1.size() - 6) + "_2.out";
  unlink((record + "/calls").c_str());
  ASSERT_EQ(query(day(2024, 5, 1), day(2024, 5, 1)), 0);
  std::string sql = recorded("sql");
  EXPECT_EQ(sql.substr(0, sql.find('\n')), "rman/s3cret/pw@");
  EXPECT_NE(sql.find("select rawtohex(utl_raw.cast_to_raw(handle)) from v$backup_piece where "
                     "handle is not null;\nselect 'KYXO_HANDLES ' || count(*) from v$backup_piece "
                     "where handle is not null;\n"),
            std::string::npos);
  EXPECT_EQ(utLoadBTree(&spool[0], &tree), 0) << "a name of both catalogs is a harmless duplicate";
  for (const char* n : {"dup_piece", "rc_only", "v_only"}) EXPECT_TRUE(known(n)) << n;
}

TEST_F(CatalogQuery, ToolFailureAndMissingToolGive2533) {
  setenv(SQLPLUS_ENV_STATUS, "3", 1);
  std::string out;
  EXPECT_EQ(query(day(2024, 1, 1), day(2024, 1, 2), &out), 2533);
  EXPECT_NE(out.find("KQU2533E"), std::string::npos) << out;
  EXPECT_FALSE(exists(script));
  EXPECT_FALSE(exists(spool)) << "a spool file that will not be loaded is removed";

  /* A tool that is missing or cannot be executed is named as the cause. */
  std::string bin = root + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  writeRows("#!/bin/sh\nexit 0\n", (bin + "/sqlplus").c_str());
  ASSERT_EQ(chmod((bin + "/sqlplus").c_str(), 0600), 0);
  for (const std::string& path : {std::string("/nonexistent"), bin}) {
    SCOPED_TRACE(path);
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(query(day(2024, 1, 1), day(2024, 1, 2), &out), 2533);
    EXPECT_NE(out.find("KQU2533E"), std::string::npos) << out;
    EXPECT_NE(out.find("sqlplus was not found on the search path or cannot be executed"),
              std::string::npos)
        << out;
    EXPECT_FALSE(exists(script));
    EXPECT_FALSE(exists(spool));
  }
}

// The status variable is not set here. The exit status 1 has to come from the SQL error itself,
// through the WHENEVER SQLERROR line of the script.
TEST_F(CatalogQuery, SqlErrorEndsTheToolWithAFailure) {
  setenv(SQLPLUS_ENV_SQLERROR, "ORA-00942: table or view does not exist", 1);
  std::string out;
  EXPECT_EQ(query(day(2024, 1, 1), day(2024, 1, 2), &out), 2533);
  unsetenv(SQLPLUS_ENV_SQLERROR);
  EXPECT_NE(out.find("KQU2533E"), std::string::npos) << out;
  EXPECT_NE(recorded("info").find("result=exit 1"), std::string::npos) << recorded("info");
  EXPECT_FALSE(exists(spool));
}

/* A spool that holds the tool's error report is refused whole, whatever
   names came before the error. */
TEST_F(CatalogQuery, SpoolWithAnErrorOfTheToolIsRefused) {
  const char* errors[] = {
      "ORA-00942: table or view does not exist",
      "ERROR at line 1:",
      "SP2-0606: Cannot create SPOOL file \"x\"",
      "PLS-00201: identifier must be declared",
      "  ORA-01031: insufficient privileges",
  };
  for (const char* e : errors) {
    SCOPED_TRACE(e);
    writeRows(std::string("\nSession altered.\n\n7069656365615F61\n") + e + "\nKYXO_HANDLES 1\n",
              spool.c_str());
    std::string out = captureStdout([&] { EXPECT_EQ(utLoadBTree(&spool[0], &tree), 2533); });
    EXPECT_NE(out.find("KQU2533E"), std::string::npos) << out;
    EXPECT_FALSE(known(e));
    EXPECT_FALSE(known("piece_a"));
    EXPECT_FALSE(exists(spool));
  }
}

TEST_F(CatalogQuery, LogonDataThatWouldChangeTheScriptIsRefused) {
  // The logon is the script's first line, user/password@connect. A line end would begin a new
  // command and a blank would add a word. An @ in the password or a slash in the user name would
  // move the borders: sys/x with pw reads as user sys with password x/pw.
  const struct {
    const char* user;
    const char* password;
    const char* conn;
  } cases[] = {
      {"rman\nselect * from x;", "pw", "db"},
      {"rman", "pw\ndrop table t;", "db"},
      {"rman", "pw", "db\nhost rm -rf /"},
      {"rman", "pw as sysdba", "db"},
      {"rman", "p@other", "db"},
      {"sys/x", "pw", "db"},
      {"rman", "pw\r", "db"},
      {"rman", "pw", "db extra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "|" + c.password + "|" + c.conn);
    snprintf(cat.userName, sizeof cat.userName, "%s", c.user);
    snprintf(cat.password, sizeof cat.password, "%s", c.password);
    snprintf(cat.connString, sizeof cat.connString, "%s", c.conn);
    EXPECT_EQ(query(day(2024, 1, 1), day(2024, 1, 2)), 2533);
    EXPECT_FALSE(exists(script));
  }
  EXPECT_EQ(runs(), 0) << "the tool never ran";
}

TEST_F(CatalogQuery, ExistingFilesAreNeverWrittenThrough) {
  std::string target = root + "/victim";
  FILE* f = fopen(target.c_str(), "w");
  fputs("keep", f);
  fclose(f);
  ASSERT_EQ(symlink(target.c_str(), script.c_str()), 0);
  std::string out;
  EXPECT_EQ(query(day(2024, 1, 1), day(2024, 1, 2), &out), 2575);
  EXPECT_NE(out.find("KQU2575E"), std::string::npos);
  unlink(script.c_str());

  // The script path is free again, so the query now gets as far as the spool. The script must not
  // be left behind when the spool is refused.
  ASSERT_EQ(symlink(target.c_str(), spool.c_str()), 0);
  EXPECT_EQ(query(day(2024, 1, 1), day(2024, 1, 2)), 2575);
  EXPECT_FALSE(exists(script));
  unlink(spool.c_str());
  EXPECT_EQ(slurp(target), "keep");
  EXPECT_EQ(runs(), 0);
}

TEST_F(CatalogQuery, NoRmanTestFlagRunsNothingAndLoadsNothing) {
  writeRows("piece_a\n");
  TEST_SYNCDBNORMAN.isSet = 1;
  ASSERT_EQ(query(day(2024, 1, 1), day(2024, 1, 2)), 0);
  EXPECT_EQ(runs(), 0);
  EXPECT_FALSE(exists(script));
  // The spool was never written, yet the load returns 0 under the flag. Without the flag a missing
  // spool gives 2576.
  ASSERT_EQ(utLoadBTree(&spool[0], &tree), 0);
  EXPECT_EQ(tree->root(), nullptr);
}

TEST_F(CatalogQuery, MissingSpoolGives2576AndLevel2TraceKeepsTheSpool) {
  std::string out = captureStdout([&] { EXPECT_EQ(utLoadBTree(&spool[0], &tree), 2576); });
  EXPECT_NE(out.find("KQU2576E"), std::string::npos);
  EXPECT_NE(slurp(root + "/log/kyxoerror.log").find(spool), std::string::npos);

  writeRows(hexLines({"piece_x, more"}), spool.c_str());
  TR_ORCLEVEL2 = 1;
  ASSERT_EQ(utLoadBTree(&spool[0], &tree), 0);
  EXPECT_TRUE(known("piece_x, more"));
  EXPECT_TRUE(exists(spool));
}

/* Each line is one whole name in hexadecimal: blanks, commas, tabs, trailing
   blanks and texts like the tool's feedback belong to it; the tool's own
   feedback and empty lines between name nothing. */
TEST_F(CatalogQuery, EachSpooledLineIsOneWholeName) {
  const std::string longName(1024, 'n');
  const std::vector<std::string> names = {"arch_1,2",  "arch 1   ",        "  lead\tand tab",
                                          "Session 7", "Session altered.", "ERROR_piece_1",
                                          "ORA-1",     "caf\xc3\xa9",       longName,
                                          "last"};
  writeRows("\nSession altered.\n\n" + hexLines(names, "\n") +
                "\n3 rows selected.\n\nno rows selected\n1 row selected.\n",
            spool.c_str());
  ASSERT_EQ(utLoadBTree(&spool[0], &tree), 0);
  for (const std::string& n : names) EXPECT_TRUE(known(n.c_str())) << n;
  for (const char* n : {"arch_1", "arch", "arch 1", "lead", "", "Session", "caf?", "3 rows selected."})
    EXPECT_FALSE(known(n)) << "'" << n << "'";

  /* Lower-case digits and the tool's padding are read too. */
  writeRows("6b6e6f776e   \nKYXO_HANDLES 1      \n", spool.c_str());
  ASSERT_EQ(utLoadBTree(&spool[0], &tree), 0);
  EXPECT_TRUE(known("known"));
}

/* An answer that does not prove itself whole is refused whole: nothing of
   it is known, the spool is gone, and the query counts as failed. */
TEST_F(CatalogQuery, AnAnswerThatIsNotWholeIsRefused) {
  const std::string whole = hexLines({"piece_a", "piece_b"});
  const struct {
    const char* name;
    std::string spool;
  } cases[] = {
      {"empty: the tool never reached the query", ""},
      {"feedback only", "\nno rows selected\n\n"},
      {"cut short", whole.substr(0, whole.size() / 2)},
      {"no marker", hexLines({"piece_a", "piece_b"}).substr(0, 30)},
      {"the marker without its count", "7069656365\nKYXO_HANDLES\n"},
      {"a count above the handles", "7069656365\nKYXO_HANDLES 2\n"},
      {"a count below the handles", "7069656365\n7069656366\nKYXO_HANDLES 1\n"},
      {"a handle after the marker", "KYXO_HANDLES 1\n7069656365\n"},
      {"two markers", "7069656365\nKYXO_HANDLES 1\nKYXO_HANDLES 1\n"},
      {"a line in another form", "piece_a\n7069656365\nKYXO_HANDLES 1\n"},
      {"a converted character", "caf?\nKYXO_HANDLES 1\n"},
      {"an odd number of digits", "706965636\nKYXO_HANDLES 1\n"},
      {"a zero byte", "70690065\nKYXO_HANDLES 1\n"},
      {"an error of the tool", "7069656365\nERROR at line 1:\nORA-01013: user requested cancel\n"},
      {"a count that does not fit", "KYXO_HANDLES 99999999999999999999999\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeRows(c.spool, spool.c_str());
    std::string out = captureStdout([&] { EXPECT_EQ(utLoadBTree(&spool[0], &tree), 2533); });
    EXPECT_EQ(out.rfind("\nKQU2533E ", 0), 0u) << "messages 131, 2533, 131:\n" << out;
    EXPECT_EQ(tree->root(), nullptr) << "nothing of a refused answer is known";
    EXPECT_FALSE(exists(spool));
  }

  /* An empty catalog proves itself with the count 0. */
  writeRows("KYXO_HANDLES 0\n", spool.c_str());
  EXPECT_EQ(utLoadBTree(&spool[0], &tree), 0);
  EXPECT_EQ(tree->root(), nullptr);
}

TEST(TempName, PrivateDirectoryUniqueNamesRemovedWhenEmpty) {
  char tmpl[] = "/tmp/kyx_tn_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  setenv("TMPDIR", tmpl, 1);
  char* a = utTempName("SQLI");
  char* b = utTempName("SQLI");
  ASSERT_TRUE(a && b);
  EXPECT_STRNE(a, b);
  std::string dir = std::string(a).substr(0, std::string(a).rfind('/'));
  EXPECT_EQ(dir.substr(0, strlen(tmpl)), tmpl);
  EXPECT_EQ(std::string(a).substr(dir.size() + 1, 4), "SQLI");
  // Directory, slash, the four letters of the prefix and six more characters that make the name
  // unique.
  EXPECT_EQ(std::string(a).size(), dir.size() + 1 + 4 + 6);
  struct stat sb;
  ASSERT_EQ(stat(dir.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  free(a);
  free(b);
  utTempNamesDone();
  EXPECT_FALSE(exists(dir));
  EXPECT_TRUE(dirEntries(tmpl).empty());
  rmdir(tmpl);
  unsetenv("TMPDIR");
}

}  // namespace
