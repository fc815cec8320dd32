/* Catalog start, lookup, caches, language fallback and the checks of
   catalog texts. */
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/nls/nlscat.h"
#include "common/nls/nlsinsert.h"
#include "common/nls/nlslocale.h"
#include "nls_fixture.h"

using namespace nlstest;

namespace {

// Takes ownership of p and frees it. A null result becomes "<null>", so a message that gave no
// text can be compared like the others.
std::string take(char* p) {
  std::string s = p ? p : "<null>";
  free(p);
  return s;
}

std::string text(int n) {
  char* out = nullptr;
  nlsprintf(out, n);
  return take(out);
}

bool anyContains(const std::vector<std::string>& v, const std::string& what) {
  for (const auto& s : v)
    if (s.find(what) != std::string::npos) return true;
  return false;
}

// Does nothing, but its address differs from outDeflt, which lets the test tell a kept routine
// from a replaced one.
void quietRoutine(char*) {}

}  // namespace

typedef NlsFixture CatTest;

TEST(NlsObject, NullRoutineEntryGetsTheDefault) {
  nlsOutputRtn routines[NLS_SEV_COUNT];
  for (auto& r : routines) r = quietRoutine;
  // Only this entry is null, so only index 2 may receive outDeflt.
  routines[2] = nullptr;
  nlsObject_t* o = newNlsGlobalObject(routines, 0);
  for (int i = 0; i < NLS_SEV_COUNT; i++)
    EXPECT_EQ(o->outputRoutines[i], i == 2 ? outDeflt : quietRoutine) << i;
  EXPECT_STREQ(o->msgPrefix, "KQS");
  EXPECT_EQ(o->localeCat, (nl_catd)-1);
  EXPECT_EQ(o->schedLineStart, 1);
  destroyNlsGlobalObject();
}

TEST_F(CatTest, EmptyRepositoryNameIsRefused) {
  newNlsGlobalObject(captureRoutines, 0);
  EXPECT_EQ(nlinit(const_cast<char*>(""), 10, const_cast<char*>(dir.c_str()), 9, 1, 1, 1, &info,
                   const_cast<char*>("kyxo.cat")),
            610);
  EXPECT_EQ(nlinit((char*)nullptr, 10, const_cast<char*>(dir.c_str()), 9, 1, 1, 1, &info,
                   const_cast<char*>("kyxo.cat")),
            610);
  // The refusal comes before the message system starts, so no mutex exists yet.
  EXPECT_EQ(nls_mutex, nullptr);
  EXPECT_EQ(nlsGlobalObject.initialised, 0u);
}

TEST_F(CatTest, FailedStartIsNotMarkedStarted) {
  // The private directory is still empty, so neither a locale nor an English catalog can be
  // opened.
  EXPECT_EQ(start(), 610);
  // Index 5 is severity W. The warning uses the KQS prefix that the new object sets, and it
  // appears although no catalog is open.
  ASSERT_EQ(captured[5].size(), 1u);
  EXPECT_NE(captured[5][0].find("KQS0102W Unable to open the message repository " + dir +
                                "/EN_US/kyxo.cat."),
            std::string::npos)
      << captured[5][0];
  EXPECT_EQ(nlsGlobalObject.initialised, 0u);
  /* Once the catalog exists the next start opens it. */
  ASSERT_TRUE(writeCatalog("EN_US", "kyxo.cat", {{5, "KQU0005E " + P + "Five."}}));
  // Calls nlinit directly, not start, because start would create a new object and hide whether the
  // failed one can recover.
  EXPECT_EQ(nlinit(const_cast<char*>("kyxo.cat"), 10, const_cast<char*>(dir.c_str()), 9, 1, 1,
                   1, &info, const_cast<char*>("kyxo.cat")),
            0);
  EXPECT_EQ(text(5), "KQU0005E Five.");
}

TEST_F(CatTest, SecondStartKeepsTheOpenCatalogs) {
  ASSERT_TRUE(writeCatalog("EN_US", "kyxo.cat", {{5, "KQU0005E " + P + "First."}}));
  ASSERT_EQ(start(), 0);
  // The directory does not exist, yet the result is 0: with the catalogs already open, NlinitSetup
  // returns before it looks at the path. The date format 3 is still taken over, as info shows.
  EXPECT_EQ(nlinit(const_cast<char*>("kyxo.cat"), 10, const_cast<char*>("/nonexistent"), 9, 3, 1,
                   1, &info, const_cast<char*>("kyxo.cat")),
            0);
  EXPECT_EQ(info.dateFmt, 3u);
  EXPECT_EQ(text(5), "KQU0005E First.");
}

TEST_F(CatTest, SeverityLettersAndIdentifiers) {
  // Messages 1 to 9 run through the valid letters in the order of their severity values. 10 to 14
  // cover the letter M, an unknown letter, a two-digit number with E and with T, and a missing
  // blank after the identifier.
  ASSERT_TRUE(writeCatalog(
      "EN_US", "kyxo.cat",
      {{1, "KQU0001Z " + P + "z"}, {2, "KQU0002T " + P + "t"}, {3, "KQU0003R " + P + "r"},
       {4, "KQU0004K " + P + "k"}, {5, "KQU0005I " + P + "i"}, {6, "KQU0006W " + P + "w"},
       {7, "KQU0007E " + P + "e"}, {8, "KQU0008S " + P + "s"}, {9, "KQU0009L " + P + "l"},
       {10, "KQU0010M " + P + "m"}, {11, "KQU0011X " + P + "x"}, {12, "KQU12E " + P + "short"},
       {13, "KQU13T " + P + "short ok"}, {14, "KQU0014E" + P + "no blank"}}));
  ASSERT_EQ(start(), 0);
  // Severities Z, T, R and L give the text without its identifier, while K, I, W, E and S keep it.
  // 255 is the severity of a message that cannot be used. The two-digit number is refused with E
  // but accepted with T.
  struct {
    int n;
    const char* want;
    int sev;
  } cases[] = {{1, "z", 0},           {2, "t", 1},           {3, "r", 2},
               {4, "KQU0004K k", 3},  {5, "KQU0005I i", 4},  {6, "KQU0006W w", 5},
               {7, "KQU0007E e", 6},  {8, "KQU0008S s", 7},  {9, "l", 8},
               {10, "<null>", 255},   {11, "<null>", 255},   {12, "<null>", 255},
               {13, "short ok", 1},   {14, "<null>", 255}};
  for (const auto& c : cases) {
    EXPECT_EQ(text(c.n), c.want) << c.n;
    EXPECT_EQ(nlGetMsgSev(c.n), c.sev) << c.n;
  }
  EXPECT_TRUE(anyContains(captured[6], "Message No 11 is corrupted"));
  EXPECT_TRUE(anyContains(captured[6], "Message No 12 is corrupted"));
  // A message with the letter M yields no text either, but it is not reported as corrupted.
  EXPECT_FALSE(anyContains(captured[6], "Message No 10 "));
}

TEST_F(CatTest, ResponseLetters) {
  // The bytes after 0x12 are the response letters and not part of the shown text. Message 2 is
  // only 12 bytes long: 6 for the identifier and blank, 1 marker, 2 text, 1 mark and 2 letters. In
  // a text that short the mark is not taken as a trailer, so the letters come back empty.
  ASSERT_TRUE(writeCatalog("EN_US", "kyxo.cat",
                           {{1, "KQU0001R " + P + "Continue (y/n)? " + R + "yn"},
                            {2, "KQU2T " + P + "ab" + R + "yn"}}));
  char letters[16] = "junk";
  // Before the start there is no catalog to ask, which gives the same -1 as the unknown message 3
  // below.
  EXPECT_EQ(nlresponse(1, letters), -1);
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(nlresponse(1, letters), 0);
  EXPECT_STREQ(letters, "yn");
  EXPECT_EQ(text(1), "Continue (y/n)? ");
  EXPECT_EQ(nlresponse(2, letters), 0);
  EXPECT_STREQ(letters, "");
  EXPECT_EQ(nlresponse(3, letters), -1);
}

TEST_F(CatTest, CacheKeepsTheTenMostRecentlyUsed) {
  Messages msgs;
  // Pads the number to four digits: 9 becomes KQU0009T and 10 becomes KQU0010T.
  for (int n = 1; n <= 11; n++) msgs.push_back({n, "KQU" + std::string(n < 10 ? "000" : "00") +
                                                       std::to_string(n) + "T " + P + "m"});
  ASSERT_TRUE(writeCatalog("EN_US", "kyxo.cat", msgs));
  ASSERT_EQ(start(), 0);
  // Fills the cache exactly, as the fixture starts nlinit with a cache size of 10.
  for (int n = 1; n <= 10; n++) text(n);
  text(1); /* moves 1 to the head: 2 is now the least recently used */
  text(11);
  std::vector<int> order;
  nlsMsg* head = nlsGlobalObject.localeCache;
  nlsMsg* e = head;
  // The entries form a ring, so the walk ends on returning to the head. The limit of 20 stops it
  // if the ring is broken.
  do {
    order.push_back(e->number);
    e = e->next;
  } while (e != head && order.size() < 20);
  // Message 11 pushed out 2, not 1, because reading 1 again had moved it to the front.
  EXPECT_EQ(order, (std::vector<int>{11, 1, 10, 9, 8, 7, 6, 5, 4, 3}));
  // The entry before the head is the least recently used one, the next to go.
  EXPECT_EQ(head->prev->number, 3);
}

/* The cached messages go with the catalogs they came from: nothing of them
   is left for an unloaded library to lose. */
TEST_F(CatTest, EndingTheCatalogsFreesBothCaches) {
  ASSERT_TRUE(writeCatalog("EN_US", "kyxo.cat",
                           {{1, "KQU0001I " + P + "One."}, {2, "KQU0002I " + P + "Two."}}));
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(text(1), "KQU0001I One.");
  EXPECT_EQ(text(2), "KQU0002I Two.");
  char* out = nullptr;
  // The explicit English call fills englishCache, while the two texts above went to localeCache;
  // both must hold something before nlterm for the test to mean anything.
  nlEngsprintf(out, 1);
  EXPECT_EQ(take(out), "KQU0001I One.");
  ASSERT_NE(nlsGlobalObject.localeCache, nullptr);
  ASSERT_NE(nlsGlobalObject.englishCache, nullptr);
  nlterm();
  EXPECT_EQ(nlsGlobalObject.localeCache, nullptr);
  EXPECT_EQ(nlsGlobalObject.englishCache, nullptr);
}

TEST_F(CatTest, LocaleCatalogWithPerMessageEnglishFallback) {
  ASSERT_TRUE(writeCatalog("EN_US", "kyxo.cat",
                           {{1, "KQU0001I " + P + "One."}, {2, "KQU0002I " + P + "Two."}}));
  ASSERT_TRUE(writeCatalog("DE_DE", "kyxo.cat", {{1, "KQU0001I " + P + "Eins."}}));
  // Replaces the C that SetUp put there, and has to come before start, which determines the
  // locale.
  setenv("LANG", "de_DE.UTF-8", 1);
  ASSERT_EQ(start(), 0);
  EXPECT_STREQ(qelLocale, "DE_DE");
  EXPECT_EQ(text(1), "KQU0001I Eins.");
  // The German catalog has no message 2, so the English text is used and the gap is reported at
  // severity E.
  EXPECT_EQ(text(2), "KQU0002I Two.");
  EXPECT_TRUE(anyContains(captured[6], "Message No 2 could not be found"));
  /* The English copy lands in the locale cache. */
  EXPECT_EQ(nlsGlobalObject.localeCache->number, 2);
  EXPECT_EQ(nlsGlobalObject.englishCache, nullptr);
  char* out = nullptr;
  // Message 1 is now held twice, in German in the locale cache and in English in the English
  // cache. The last check shows that the English copy did not displace the German one.
  EXPECT_EQ(nlEngsprintf(out, 1), (int)strlen("KQU0001I One."));
  EXPECT_EQ(take(out), "KQU0001I One.");
  EXPECT_EQ(text(1), "KQU0001I Eins.");
}

TEST_F(CatTest, MissingLocaleCatalogFallsBackToEnglish) {
  ASSERT_TRUE(writeCatalog("EN_US", "kyxo.cat", {{1, "KQU0001I " + P + "One."}}));
  setenv("LANG", "fr_FR.UTF-8", 1);
  ASSERT_EQ(start(), 0);
  EXPECT_STREQ(qelLocale, "EN_US");
  // nlinit first puts the repository name here; after the start it holds the language that was
  // really opened.
  EXPECT_STREQ(info.name, "EN_US");
  ASSERT_EQ(captured[5].size(), 1u);
  EXPECT_NE(captured[5][0].find("KQS0102W"), std::string::npos);
  EXPECT_NE(captured[5][0].find("FR_FR"), std::string::npos);
  EXPECT_EQ(text(1), "KQU0001I One.");
}

TEST_F(CatTest, SecondLanguageDirectory) {
  ASSERT_TRUE(writeCatalog("JA_JP", "x.cat", {{1, "KQU0001T " + P + "ja"}}));
  ASSERT_TRUE(writeCatalog("EN_US", "x.cat", {{1, "KQU0001T " + P + "en"}}));
  ASSERT_TRUE(writeCatalog("de_DE", "x.cat", {{1, "KQU0001T " + P + "de"}}));
  newNlsGlobalObject(captureRoutines, 0);
  // JA finds JA_JP, while the unknown XX and the lower-case ja end at English. de_DE.UTF-8 finds
  // its directory once the code set is cut off. Klingon opens nothing and gives 2.
  struct {
    const char* lang;
    int rc;
    const char* opened;
  } cases[] = {{"JA", 0, "ja"}, {"XX", 0, "en"}, {"ja", 0, "en"},
               {"de_DE.UTF-8", 0, "de"}, {"Klingon", 2, nullptr}};
  for (const auto& c : cases) {
    nl_catd cat = (nl_catd)-1;
    EXPECT_EQ(nlsGlobalObject.openCat(dir.c_str(), c.lang, "x.cat", cat), c.rc) << c.lang;
    if (c.rc == 0) {
      // Skips ten bytes, the nine of "KQU0001T " and the 0x01 marker, which leaves the word that
      // tells the catalogs apart.
      EXPECT_EQ(std::string(catgets(cat, 1, 1, "")).substr(10), c.opened) << c.lang;
      catclose(cat);
    }
  }
  // With "/EN_US/x.cat" the path comes to 1282 characters, and openCat must answer 2 as for a
  // catalog that cannot be opened.
  std::string longDir(1270, 'd');
  nl_catd cat;
  EXPECT_EQ(nlsGlobalObject.openCat(longDir.c_str(), "EN_US", "x.cat", cat), 2);
}

/* Texts become formats: a body whose conversions do not fit is refused. */
TEST_F(CatTest, UnsafeBodiesAreCorrupted) {
  // Builds a table body: marker, mask byte, three filler bytes, the insert count N, N order bytes
  // counted from 0, then rest. In rest each insert has a star count, a type byte and a conversion
  // ended by Z; N + 1 literal segments follow, parted by Z. Z stands for a zero byte here, so a
  // count of 16 cannot be written and the case above 15 uses 17.
  auto tbl = [](const std::string& n, const std::string& order, const std::string& rest) {
    return "KQU0100I " + Z + "\x01" + "aaa" + n + order + rest;
  };
  struct {
    const char* what;
    std::string body;
  } bad[] = {
      {"percent n", "KQU0100E " + P + "count%n"},
      {"positional", "KQU0100E " + P + "%1$s"},
      {"long double", "KQU0100E " + P + "%Lf"},
      {"unknown conversion", "KQU0100E " + P + "%y"},
      {"dangling percent", "KQU0100E " + P + "50%"},
      {"no marker", "KQU0100E plain"},
      {"N above 15", tbl("\x11", "", "")},
      {"order not a permutation", tbl("\x02", "\x01\x01", Z + Z + "%s" + Z + Z + Z + "%s" + Z + "a" + Z + "b" + Z + "c")},
      {"order out of range", tbl("\x01", "\x02", Z + Z + "%s" + Z + "a" + Z + "b")},
      {"three stars", tbl("\x01", Z, "\x03" + Z + "%***s" + Z + "a" + Z + "b")},
      {"star count differs", tbl("\x01", Z, "\x01" + Z + "%s" + Z + "a" + Z + "b")},
      {"double as text", tbl("\x01", Z, Z + "\x03" + "%s" + Z + "a" + Z + "b")},
      {"text as 32-bit", tbl("\x01", Z, Z + "\x01" + "%s" + Z + "a" + Z + "b")},
      {"two conversions", tbl("\x01", Z, Z + Z + "%s%s" + Z + "a" + Z + "b")},
      {"segment missing", tbl("\x01", Z, Z + Z + "%s" + Z + "a")},
  };
  Messages msgs;
  int n = 100;
  for (const auto& b : bad) msgs.push_back({n++, b.body});
  // substr(9) drops the "KQU0100I " that tbl adds, so the good body gets an identifier of its own.
  // Its catalog number is 115, after the 15 bad ones, so the digits in the text need not match the
  // number.
  msgs.push_back({n, "KQU0200I " + tbl("\x01", Z, Z + Z + "%s" + Z + "<" + Z + ">").substr(9)});
  ASSERT_TRUE(writeCatalog("EN_US", "kyxo.cat", msgs));
  ASSERT_EQ(start(), 0);
  n = 100;
  for (const auto& b : bad) {
    EXPECT_EQ(text(n), "<null>") << b.what;
    EXPECT_TRUE(anyContains(captured[6], "Message No " + std::to_string(n) + " is corrupted"))
        << b.what;
    n++;
  }
  char* out = nullptr;
  nlsprintf(out, n, "ok");
  // The two segments stand around the insert: "<", then "ok", then ">". This proves that tbl
  // builds valid tables and the bad ones fail for their stated reason.
  EXPECT_EQ(take(out), "KQU0200I <ok>");
}

TEST_F(CatTest, UnconvertibleTextIsUsedUnconvertedNeverCut) {
  // The literals are split before "e" because it is a hex digit and would be read as part of the
  // escape. Message 2 also holds a character that Latin-1 does not have.
  ASSERT_TRUE(writeCatalog("EN_US", "kyxo.cat",
                           {{1, "KQU0001I " + P + "Gr\xc3\xbc\xc3\x9f" "e"},
                            {2, "KQU0002I " + P + "Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5 end"}}));
  newNlsGlobalObject(captureRoutines, 0);
  /* A Latin-1 code set: the UTF-8 converter is open. */
  snprintf(CodePage, sizeof CodePage, "%s", "ISO-8859-1");
  // The converter was opened for the previous code set when the object was created, so it is
  // closed and opened again. For the same reason start is not used here: it would create the
  // object anew.
  psNlsTerm();
  psNlsInit();
  ASSERT_EQ(nlinit(const_cast<char*>("kyxo.cat"), 10, const_cast<char*>(dir.c_str()), 9, 1, 1,
                   1, &info, const_cast<char*>("kyxo.cat")),
            0);
  // The two-byte UTF-8 letters become the single Latin-1 bytes 0xfc and 0xdf.
  EXPECT_EQ(text(1), "KQU0001I Gr\xfc\xdf" "e");
  // One unconvertible character leaves the whole text in UTF-8, including the letters that would
  // have converted.
  EXPECT_EQ(text(2), "KQU0002I Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5 end");
}

TEST(NlsText, ReplacePseudoNull) {
  char plain[] = "\x01" "a\x10" "b";
  ReplacePseudoNull(plain);
  // The length is given because the text now holds a zero byte, at which a plain string comparison
  // would stop.
  EXPECT_EQ(std::string(plain, 4), std::string("\x01" "a\0b", 4));
  /* mask 0x08: byte 2 replaced; bytes 3 and 4 (bits 0x04, 0x02 clear) kept */
  char tbl[] = "\x10\x08\x10\x10\x10\x10x\x10";
  ReplacePseudoNull(tbl);
  // The marker in byte 0 and everything from byte 5 on are replaced whatever the mask says.
  EXPECT_EQ(std::string(tbl, 8), std::string("\0\x08\0\x10\x10\0x\0", 8));
}

TEST(NlsText, QueriesBeforeStart) {
  EXPECT_EQ(nls_mutex, nullptr);
  char letters[16];
  EXPECT_EQ(nlresponse(1, letters), -1);
  // Without catalogs the severity is 6 (E), not the 255 of a message that is missing from an open
  // catalog.
  EXPECT_EQ(nlGetMsgSev(1), 6);
}
