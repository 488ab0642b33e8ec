/*
 * Tests slot summarising. summarize_slots renders the first n rows either as one parenthesised
 * group per row or, column by column, as a constant, an integer run or a timestamp run joined by
 * semicolons, whichever is shorter. integer_run and timestamp_run build on parse_integer, which
 * takes only canonical decimal 128-bit values, and on parse_timestamp. parse_timestamp turns one
 * fixed date-time shape into seconds through days_from_civil. Columns that neither stay constant
 * nor form a run are passed to a MissedFoldSink.
 */
#include "stages/toolout/slots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tersify {
namespace {

// One slot per value: rows {v0}, {v1}, ...
SlotRows column(const std::vector<std::string>& values) {
  SlotRows rows;
  for (const std::string& v : values) rows.push_back({v});
  return rows;
}

std::string summarize_quietly(const SlotRows& rows) {
  // Passes a default-constructed sink rather than using the two-argument form, which reports to
  // the capture directory.
  return summarize_slots(rows, rows.size(), MissedFoldSink());
}

TEST(SummarizeSlotsTest, SlotForms) {
  struct Case {
    const char* name;
    SlotRows rows;
    std::string expected;
  };
  // A column collapses only when every value has the same form: same separator, same zone text,
  // valid dates, no hour 24 and no fractions. A value holding a comma, semicolon or double dot
  // forces the plain row form, and rows of unequal length print as they are.
  const Case cases[] = {
      {"step one", column({"1", "2", "3"}), "(1..3)"},
      {"step ten", column({"10", "20", "30", "40", "50"}), "(10..50 step 10)"},
      {"descending", column({"5", "4", "3", "2", "1"}), "(5..1 step -1)"},
      // The run is no shorter than the rows.
      {"short step ten", column({"10", "20", "30"}), "(10) (20) (30)"},
      {"through zero", column({"-1", "0", "1"}), "(-1..1)"},
      {"leading zeros are no integers", column({"007", "008", "009"}), "(007) (008) (009)"},
      {"plus sign is no integer", column({"+1", "+2", "+3"}), "(+1) (+2) (+3)"},
      {"irregular step", column({"1", "2", "4"}), "(1) (2) (4)"},
      {"zero step is constant", column({"7", "7", "7"}), "(7)"},
      {"timestamps",
       column({"2024-01-01T00:00:00Z", "2024-01-01T00:01:00Z", "2024-01-01T00:02:00Z"}),
       "(2024-01-01T00:00:00Z..2024-01-01T00:02:00Z step 60s)"},
      {"timestamps with space and offset",
       column({"2024-02-28 23:00:00+0530", "2024-02-29 00:00:00+0530", "2024-02-29 01:00:00+0530"}),
       "(2024-02-28 23:00:00+0530..2024-02-29 01:00:00+0530 step 3600s)"},
      {"mixed zones",
       column({"2024-01-01T00:00:00Z", "2024-01-01T00:01:00+00:00", "2024-01-01T00:02:00Z"}),
       "(2024-01-01T00:00:00Z) (2024-01-01T00:01:00+00:00) (2024-01-01T00:02:00Z)"},
      {"mixed separators",
       column({"2024-01-01T00:00:00", "2024-01-01 00:01:00", "2024-01-01T00:02:00"}),
       "(2024-01-01T00:00:00) (2024-01-01 00:01:00) (2024-01-01T00:02:00)"},
      {"impossible date",
       column({"2023-02-28T00:00:00", "2023-02-29T00:00:00", "2023-02-30T00:00:00"}),
       "(2023-02-28T00:00:00) (2023-02-29T00:00:00) (2023-02-30T00:00:00)"},
      {"hour 24",
       column({"2024-01-01T22:00:00", "2024-01-01T23:00:00", "2024-01-01T24:00:00"}),
       "(2024-01-01T22:00:00) (2024-01-01T23:00:00) (2024-01-01T24:00:00)"},
      {"fractions are no timestamps",
       column({"2024-01-01T00:00:00.5", "2024-01-01T00:00:01.5", "2024-01-01T00:00:02.5"}),
       "(2024-01-01T00:00:00.5) (2024-01-01T00:00:01.5) (2024-01-01T00:00:02.5)"},
      {"two timestamps: run is longer", column({"2024-01-01T00:00:00", "2024-01-01T00:00:01"}),
       "(2024-01-01T00:00:00) (2024-01-01T00:00:01)"},
      {"constant and irregular", {{"GET", "5"}, {"GET", "17"}, {"GET", "3"}}, "(GET; 5,17,3)"},
      {"run and constant", {{"1", "ok"}, {"2", "ok"}, {"3", "ok"}}, "(1..3; ok)"},
      {"nothing summarised", {{"a", "x"}, {"b", "y"}, {"c", "z"}}, "(a,x) (b,y) (c,z)"},
      {"comma in a value", {{"1", "a,b"}, {"2", "c"}, {"3", "d"}}, "(1,a,b) (2,c) (3,d)"},
      {"semicolon in a value", column({"1;", "2", "3"}), "(1;) (2) (3)"},
      {"dots in a value", column({"1..", "2", "3"}), "(1..) (2) (3)"},
      {"ragged rows", {{"1", "a"}, {"2"}, {"3", "a"}}, "(1,a) (2) (3,a)"},
      {"rows without values", {{}, {}, {}}, "() () ()"},
      {"no rows", {}, ""},
      {"one row", column({"42"}), "(42)"},
      // The difference of the extremes does not fit: no run, and no overflow.
      {"int128 extremes",
       column({"170141183460469231731687303715884105727", "-170141183460469231731687303715884105728"}),
       "(170141183460469231731687303715884105727) (-170141183460469231731687303715884105728)"},
      {"past the int128 range",
       column({"-170141183460469231731687303715884105728", "0", "170141183460469231731687303715884105728"}),
       "(-170141183460469231731687303715884105728) (0) (170141183460469231731687303715884105728)"},
  };
  for (const Case& c : cases) EXPECT_EQ(summarize_quietly(c.rows), c.expected) << c.name;
}

// Only the first n rows are read: with 3 the junk row is ignored and a run forms; with 99, past
// the 4 rows, every row prints.
TEST(SummarizeSlotsTest, UsesOnlyTheFirstNRows) {
  const SlotRows rows = column({"1", "2", "3", "junk"});
  EXPECT_EQ(summarize_slots(rows, 3, MissedFoldSink()), "(1..3)");
  EXPECT_EQ(summarize_slots(rows, 99, MissedFoldSink()), "(1) (2) (3) (junk)");
}

TEST(SummarizeSlotsTest, OnlySlotsWithoutARunReachTheSink) {
  std::vector<std::vector<std::string>> seen;
  // Records the values of each slot handed to the sink, in call order.
  const MissedFoldSink sink = [&](const std::vector<std::string_view>& values) {
    seen.emplace_back(values.begin(), values.end());
  };
  const SlotRows rows = {{"a", "1", "12:00:01"}, {"a", "2", "12:00:09"}, {"a", "3", "12:07:00"}};
  // The constant and the integer run collapse; the uneven times are listed and are the only values
  // sent to the sink.
  EXPECT_EQ(summarize_slots(rows, rows.size(), sink), "(a; 1..3; 12:00:01,12:00:09,12:07:00)");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::vector<std::string>{"12:00:01", "12:00:09", "12:07:00"}));

  // The row form path (a comma) never looks at slots.
  seen.clear();
  summarize_slots({{"1,"}, {"x"}}, 2, sink);
  EXPECT_TRUE(seen.empty());
}

TEST(SlotRunsTest, IntegerAndTimestampRuns) {
  struct Case {
    std::vector<std::string_view> values;
    std::optional<std::string> integer, timestamp;
  };
  // Two values are enough for a run here. Equal or uneven steps give none, and a step of 1 is
  // written without "step". Timestamp steps are in seconds and may be negative, and second 60 is
  // not a valid timestamp.
  const Case cases[] = {
      {{"10", "20", "30"}, "10..30 step 10", std::nullopt},
      {{"5", "4", "3"}, "5..3 step -1", std::nullopt},
      {{"-3", "-2"}, "-3..-2", std::nullopt},
      {{"1"}, std::nullopt, std::nullopt},
      {{"3", "3", "3"}, std::nullopt, std::nullopt},
      {{"1", "2", "2"}, std::nullopt, std::nullopt},
      {{"2024-01-01 00:00:10", "2024-01-01 00:00:00"}, std::nullopt, "2024-01-01 00:00:10..2024-01-01 00:00:00 step -10s"},
      {{"1999-12-31T23:59:59Z", "2000-01-01T00:00:00Z", "2000-01-01T00:00:01Z"}, std::nullopt,
       "1999-12-31T23:59:59Z..2000-01-01T00:00:01Z step 1s"},
      {{"2024-01-01T00:00:60", "2024-01-01T00:01:00"}, std::nullopt, std::nullopt},
      {{"2024-01-01T00:00:00", "2024-01-01T00:00:00"}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Both functions see every list: integer values never make a timestamp run, nor timestamps an
    // integer run.
    EXPECT_EQ(integer_run(c.values), c.integer) << c.values[0];
    EXPECT_EQ(timestamp_run(c.values), c.timestamp) << c.values[0];
  }
}

TEST(ParseIntegerTest, CanonicalDecimalOnly) {
  struct Case {
    const char* text;
    std::optional<Int128> expected;
  };
  // Built in unsigned arithmetic, since shifting a signed 1 into bit 127 would overflow.
  const Int128 max = static_cast<Int128>((static_cast<UInt128>(1) << 127) - 1);
  // Accepted: an optional minus sign and digits with no leading zero, within the Int128 range.
  // "-0", a plus sign, spaces, exponents, empty text and non-ASCII digits are rejected.
  const Case cases[] = {
      {"0", 0},
      {"-5", -5},
      {"123", 123},
      {"170141183460469231731687303715884105727", max},
      {"-170141183460469231731687303715884105728", -max - 1},
      {"170141183460469231731687303715884105728", std::nullopt},
      {"-170141183460469231731687303715884105729", std::nullopt},
      {"99999999999999999999999999999999999999999", std::nullopt},
      {"-0", std::nullopt},
      {"00", std::nullopt},
      {"01", std::nullopt},
      {"+1", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {" 1", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // Arabic-Indic three
  };
  for (const Case& c : cases) {
    const auto got = parse_integer(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) EXPECT_TRUE(*got == *c.expected) << c.text;
  }
  // The minimum, whose magnitude exceeds the maximum, still prints in full.
  EXPECT_EQ(int128_to_string(-max - 1), "-170141183460469231731687303715884105728");
  EXPECT_EQ(int128_to_string(max), "170141183460469231731687303715884105727");
  EXPECT_EQ(int128_to_string(0), "0");
}

TEST(ParseTimestampTest, Fields) {
  const auto t = parse_timestamp("2024-02-29 13:45:10-08:00");
  ASSERT_TRUE(t);
  // 19782 is the day count of 2024-02-29 from the days_from_civil table below.
  EXPECT_EQ(t->seconds, 19782LL * 86400 + 13 * 3600 + 45 * 60 + 10);  // zone ignored
  EXPECT_EQ(t->separator, ' ');
  EXPECT_EQ(t->zone, "-08:00");

  const auto bare = parse_timestamp("1969-12-31T23:59:59");
  ASSERT_TRUE(bare);
  // One second before the epoch gives -1, so times before 1970 are negative.
  EXPECT_EQ(bare->seconds, -1);
  EXPECT_EQ(bare->zone, "");

  // Rejected: fractions, missing seconds, another separator, a trailing newline, a leading space
  // and an offset too short.
  const char* rejected[] = {"2024-01-01T00:00:00.1Z", "2024-01-01T00:00", "2024-01-01X00:00:00",
                            "2024-01-01T00:00:00Z\n", " 2024-01-01T00:00:00", "2024-01-01T00:00:00+1",
                            // Unicode digits match \d but are no fields.
                            "\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-01-01T00:00:00"};
  for (const char* text : rejected) EXPECT_FALSE(parse_timestamp(text)) << text;
}

TEST(DaysFromCivilTest, KnownDays) {
  struct Case {
    int64_t y, m, d, days;
  };
  const Case cases[] = {{1970, 1, 1, 0},         {1969, 12, 31, -1},    {2000, 3, 1, 11017},
                        {2024, 2, 29, 19782},    {1600, 1, 1, -135140}, {1, 1, 1, -719162}};
  // Days from 1970-01-01, negative before it, reaching back to year 1 at -719162.
  for (const Case& c : cases) EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m;
}

}  // namespace
}  // namespace tersify
