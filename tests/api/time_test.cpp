/*
 * Checks how TimeStamp and JavaLocalDateTime read, write and convert times. A TimeStamp is
 * followed as Unix seconds, nanoseconds and an offset that survives writing, while a
 * JavaLocalDateTime is a bare clock reading without zone or fraction. Tables of texts pin the
 * accepted forms and the exact error messages. The last test changes one byte at a time and holds
 * both parsers to the same verdict, worked out separately in the test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/types/time.hpp"
#include "base/error.hpp"

namespace keyvera::api::types {
namespace {

TEST(TimeStamp, ReadsAndWritesBackWithItsOffset) {
  struct Case {
    std::string text;
    std::int64_t unix;
    std::int32_t nanos;
    std::int32_t offset;
    std::string written;
  };
  // Seconds are counted in UTC: 10:00:00+02:00 is 7200 less than 10:00:00Z. A tenth fraction digit
  // is cut off, not rounded, and on writing trailing zeros go and +00:00 becomes Z. Before 1970
  // the nanoseconds still count forward, so 0.1 s before the epoch is -1 s plus 900000000 ns.
  const std::vector<Case> cases = {
      {"2024-05-01T10:00:00Z", 1714557600, 0, 0, "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00.5+02:00", 1714550400, 500000000, 7200, "2024-05-01T10:00:00.5+02:00"},
      {"2024-05-01T10:00:00.123456789-07:30", 1714584600, 123456789, -27000,
       "2024-05-01T10:00:00.123456789-07:30"},
      {"2024-05-01T10:00:00.1234567899Z", 1714557600, 123456789, 0,
       "2024-05-01T10:00:00.123456789Z"},
      {"2024-05-01T10:00:00.120Z", 1714557600, 120000000, 0, "2024-05-01T10:00:00.12Z"},
      {"2024-05-01T10:00:00.000Z", 1714557600, 0, 0, "2024-05-01T10:00:00Z"},
      {"2024-05-01T10:00:00+00:00", 1714557600, 0, 0, "2024-05-01T10:00:00Z"},
      {"2024-05-01T00:30:00+01:00", 1714519800, 0, 3600, "2024-05-01T00:30:00+01:00"},
      {"2024-02-29T23:59:59Z", 1709251199, 0, 0, "2024-02-29T23:59:59Z"},
      {"1969-12-31T23:59:59.9Z", -1, 900000000, 0, "1969-12-31T23:59:59.9Z"},
      {"0001-01-01T00:00:00Z", TimeStamp::kZeroUnixSeconds, 0, 0, "0001-01-01T00:00:00Z"},
      {"0000-03-01T00:00:00Z", -62162035200, 0, 0, "0000-03-01T00:00:00Z"},
      {"9999-12-31T23:59:59+23:59", 253402214459, 0, 86340, "9999-12-31T23:59:59+23:59"},
  };
  for (const auto& c : cases) {
    const TimeStamp t = TimeStamp::parse(c.text);
    EXPECT_EQ(t.unixSeconds(), c.unix) << c.text;
    EXPECT_EQ(t.nanoseconds(), c.nanos) << c.text;
    EXPECT_EQ(t.offsetSeconds(), c.offset) << c.text;
    EXPECT_EQ(t.format(), c.written) << c.text;
    // The written form may differ from the input, but reading it must give back the same value,
    // offset included.
    EXPECT_EQ(TimeStamp::parse(t.format()), t) << c.text;
  }
}

TEST(TimeStamp, RefusesWhatRfc3339DoesNotAllow) {
  const std::string layout = " as \"2006-01-02T15:04:05Z07:00\": cannot parse ";
  struct Case {
    std::string text;
    std::string message;
  };
  // A part with the wrong shape is reported with the remaining text and the layout piece expected
  // there; a well-shaped number that is too large or small is reported by its name. Days are
  // checked against the month and leap year, so 2023-02-29 fails. Lowercase t and z, a comma
  // before the fraction, hour 24 and second 60 are refused too.
  const std::vector<Case> cases = {
      {"2024-05-01", "parsing time \"2024-05-01\"" + layout + "\"\" as \"T\""},
      {"2024-05-01 10:00:00Z",
       "parsing time \"2024-05-01 10:00:00Z\"" + layout + "\" 10:00:00Z\" as \"T\""},
      {"2024-05-01t10:00:00Z",
       "parsing time \"2024-05-01t10:00:00Z\"" + layout + "\"t10:00:00Z\" as \"T\""},
      {"2024-05-01T10:00:00z",
       "parsing time \"2024-05-01T10:00:00z\"" + layout + "\"z\" as \"Z07:00\""},
      {"2024-05-01T1:00:00Z",
       "parsing time \"2024-05-01T1:00:00Z\"" + layout + "\"1:00:00Z\" as \"15\""},
      {"24-05-01T10:00:00Z",
       "parsing time \"24-05-01T10:00:00Z\"" + layout + "\"24-05-01T10:00:00Z\" as \"2006\""},
      {"2024-05-01T10:00:00.Z",
       "parsing time \"2024-05-01T10:00:00.Z\"" + layout + "\".Z\" as \"Z07:00\""},
      {"2024-05-01T10:00:00,5Z",
       "parsing time \"2024-05-01T10:00:00,5Z\"" + layout + "\",5Z\" as \"Z07:00\""},
      {"2024-05-01T10:00:00+0200",
       "parsing time \"2024-05-01T10:00:00+0200\"" + layout + "\"+0200\" as \"Z07:00\""},
      {"2024-13-01T10:00:00Z", "parsing time \"2024-13-01T10:00:00Z\": month out of range"},
      {"2023-02-29T10:00:00Z", "parsing time \"2023-02-29T10:00:00Z\": day out of range"},
      {"2024-04-31T10:00:00Z", "parsing time \"2024-04-31T10:00:00Z\": day out of range"},
      {"2024-05-00T10:00:00Z", "parsing time \"2024-05-00T10:00:00Z\": day out of range"},
      {"2024-05-01T24:00:00Z", "parsing time \"2024-05-01T24:00:00Z\": hour out of range"},
      {"2024-05-01T10:60:00Z", "parsing time \"2024-05-01T10:60:00Z\": minute out of range"},
      {"2024-05-01T10:00:60Z", "parsing time \"2024-05-01T10:00:60Z\": second out of range"},
      {"2024-05-01T10:00:00+24:00",
       "parsing time \"2024-05-01T10:00:00+24:00\": timezone hour out of range"},
      {"2024-05-01T10:00:00+01:60",
       "parsing time \"2024-05-01T10:00:00+01:60\": timezone minute out of range"},
      {"2024-05-01T10:00:00Zjunk",
       "parsing time \"2024-05-01T10:00:00Zjunk\": extra text: \"junk\""},
      {"", "parsing time \"\"" + layout + "\"\" as \"2006\""},
  };
  for (const auto& c : cases) {
    try {
      TimeStamp::parse(c.text);
      // Without this a text that is wrongly accepted would pass silently, because the message
      // check runs only in the catch block.
      ADD_FAILURE() << c.text << ": parsed";
    } catch (const base::Error& e) {
      EXPECT_EQ(e.what(), c.message) << c.text;
    }
  }
}

TEST(TimeStamp, ZeroValueAndClockConversions) {
  const TimeStamp zero;
  EXPECT_TRUE(zero.isZero());
  EXPECT_EQ(zero.format(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.timePoint(), base::TimePoint::min());  // beyond the clock's range
  // Being zero depends on the instant alone; the offset only moves the clock reading, here to
  // 01:00.
  EXPECT_TRUE(zero.withOffset(3600).isZero());
  EXPECT_EQ(zero.withOffset(3600).format(), "0001-01-01T01:00:00+01:00");

  const base::TimePoint now = std::chrono::system_clock::now();
  const TimeStamp t = TimeStamp::fromTimePoint(now, -18000);
  // The clock's full precision must survive, and the offset of -5 hours must not shift the
  // instant.
  EXPECT_EQ(t.timePoint(), now);
  EXPECT_EQ(TimeStamp::parse(t.format()), t);

  const TimeStamp before = TimeStamp::fromTimePoint(base::TimePoint(std::chrono::nanoseconds(-1)));
  // One nanosecond before the epoch rounds down to second -1, leaving 999999999 ns. Rounding
  // toward zero would give second 0 and a negative remainder.
  EXPECT_EQ(before.unixSeconds(), -1);
  EXPECT_EQ(before.nanoseconds(), 999999999);
  EXPECT_EQ(before.format(), "1969-12-31T23:59:59.999999999Z");

  // The parts are read at the time's own offset, so the day is 1 May although it is still 30
  // April, 23:30, in UTC.
  base::CivilTime c = TimeStamp::parse("2024-05-01T00:30:00.25+01:00").civil();
  EXPECT_EQ(c.year, 2024);
  EXPECT_EQ(c.day, 1);
  EXPECT_EQ(c.hour, 0);
  EXPECT_EQ(c.nanosecond, 250000000);
  EXPECT_EQ(c.weekday, 3);  // a Wednesday
  EXPECT_EQ(c.offsetSeconds, 3600);
  EXPECT_EQ(TimeStamp::fromCivil(c).format(), "2024-05-01T00:30:00.25+01:00");

  EXPECT_TRUE(TimeStamp::parse("2024-05-01T12:00:00+02:00")
                  .sameInstant(TimeStamp::parse("2024-05-01T10:00:00Z")));
  // Equality also compares the offset, so two spellings of one instant are unequal; sameInstant is
  // the test that ignores it.
  EXPECT_NE(TimeStamp::parse("2024-05-01T12:00:00+02:00"),
            TimeStamp::parse("2024-05-01T10:00:00Z"));
}

TEST(JavaLocalDateTime, WritesTheClockReadingWithoutZone) {
  EXPECT_EQ((JavaLocalDateTime{2024, 5, 1, 9, 8, 7}).format(), "2024-05-01T09:08:07");
  EXPECT_EQ((JavaLocalDateTime{2024, 5, 1, 9, 8, 7}).MarshalJSON(), "\"2024-05-01T09:08:07\"");
  EXPECT_EQ(JavaLocalDateTime{}.MarshalJSON(), "\"0001-01-01T00:00:00\"");
  EXPECT_EQ((JavaLocalDateTime{5, 12, 31, 23, 59, 59}).format(), "0005-12-31T23:59:59");

  base::CivilTime reading;
  reading.year = 2025;
  reading.month = 6;
  reading.day = 30;
  reading.hour = 18;
  reading.offsetSeconds = -25200;  // the zone is not part of the value
  EXPECT_EQ(JavaLocalDateTime::fromCivil(reading).format(), "2025-06-30T18:00:00");
  // With no zone to go by, the reading is taken as UTC, which gives the same count as
  // 2024-05-01T10:00:00Z.
  const auto instant = JavaLocalDateTime{2024, 5, 1, 10, 0, 0}.timePoint();
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(instant.time_since_epoch()).count(),
            1714557600);
  EXPECT_EQ(JavaLocalDateTime::fromTimePoint(instant), (JavaLocalDateTime{2024, 5, 1, 10, 0, 0}));
}

TEST(JavaLocalDateTime, ReadsOnlyTheZonelessForm) {
  JavaLocalDateTime v;
  v.UnmarshalJSON("\"2024-05-01T09:08:07\"");
  EXPECT_EQ(v, (JavaLocalDateTime{2024, 5, 1, 9, 8, 7}));
  v.UnmarshalJSON("\"\"1999-12-31T23:59:59\"\"");  // every surrounding quote is stripped
  EXPECT_EQ(v, (JavaLocalDateTime{1999, 12, 31, 23, 59, 59}));
  // Text without quotes is accepted as well.
  v.UnmarshalJSON("2000-02-29T00:00:00");
  EXPECT_EQ(v, (JavaLocalDateTime{2000, 2, 29, 0, 0, 0}));

  const std::string layout = " as \"2006-01-02T15:04:05\": cannot parse ";
  struct Case {
    std::string raw;
    std::string message;
  };
  // null gets no special treatment: it is parsed as text and refused, like an empty string. The
  // text must end right after the seconds, so a zone or a fraction counts as extra text.
  const std::vector<Case> cases = {
      {"null", "parsing time \"null\"" + layout + "\"null\" as \"2006\""},
      {"\"\"", "parsing time \"\"" + layout + "\"\" as \"2006\""},
      {"5", "parsing time \"5\"" + layout + "\"5\" as \"2006\""},
      {"\"2024-05-01\"", "parsing time \"2024-05-01\"" + layout + "\"\" as \"T\""},
      {"\"2024-05-01T09:08:07Z\"", "parsing time \"2024-05-01T09:08:07Z\": extra text: \"Z\""},
      {"\"2024-05-01T09:08:07+01:00\"",
       "parsing time \"2024-05-01T09:08:07+01:00\": extra text: \"+01:00\""},
      {"\"2024-05-01T09:08:07.5\"", "parsing time \"2024-05-01T09:08:07.5\": extra text: \".5\""},
      {"\"2024-05-01T9:08:07\"",
       "parsing time \"2024-05-01T9:08:07\"" + layout + "\"9:08:07\" as \"15\""},
      {"\"2023-02-29T09:08:07\"", "parsing time \"2023-02-29T09:08:07\": day out of range"},
      {"\"2024-13-01T09:08:07\"", "parsing time \"2024-13-01T09:08:07\": month out of range"},
      {"\"2024-05-01T24:00:00\"", "parsing time \"2024-05-01T24:00:00\": hour out of range"},
      {"\"2024-05-01T09:08:60\"", "parsing time \"2024-05-01T09:08:60\": second out of range"},
  };
  for (const auto& c : cases) {
    JavaLocalDateTime before{2020, 1, 1, 0, 0, 0};
    try {
      before.UnmarshalJSON(c.raw);
      ADD_FAILURE() << c.raw << ": parsed";
    } catch (const base::Error& e) {
      EXPECT_EQ(e.what(), c.message) << c.raw;
    }
    // A failed read must leave the previous value untouched.
    EXPECT_EQ(before, (JavaLocalDateTime{2020, 1, 1, 0, 0, 0})) << c.raw;
  }
}

// Every byte value at every place of a date and clock: read exactly when the text is still a
// valid date and clock, with the numbers it now spells, and refused otherwise.
TEST(JavaLocalDateTime, EveryOneByteChangeIsReadOrRefusedAsItSpells) {
  const std::string base = "2024-02-01T09:08:07";
  for (std::size_t at = 0; at < base.size(); ++at) {
    for (int b = 0; b < 256; ++b) {
      std::string text = base;
      text[at] = static_cast<char>(b);
      const auto number = [&text](std::size_t from, std::size_t n) {
        int v = 0;
        for (std::size_t i = from; i < from + n; ++i) {
          v = v * 10 + (text[i] - '0');
        }
        return v;
      };
      // The five separators must stay exactly as they were, and every other place must hold a
      // digit. The cast keeps the comparison with b right where char is signed.
      bool valid = at != 4 && at != 7 && at != 10 && at != 13 && at != 16
                       ? b >= '0' && b <= '9'
                       : b == static_cast<unsigned char>(base[at]);
      JavaLocalDateTime want{};
      if (valid) {
        want = {number(0, 4),  number(5, 2),  number(8, 2),
                number(11, 2), number(14, 2), number(17, 2)};
        // This short rule is enough for one changed byte. A year ending in 00 would need two
        // changes, so the century rule never applies, and when the month changes the day is still
        // 01, so 30-day months need no case.
        const int days = want.Month == 2 ? (want.Year % 4 == 0 ? 29 : 28) : 31;
        valid = want.Month >= 1 && want.Month <= 12 && want.Day >= 1 && want.Day <= days &&
                want.Hour <= 23 && want.Minute <= 59 && want.Second <= 59;
      }
      const std::string shown =
          text + " (byte " + std::to_string(b) + " at " + std::to_string(at) + ")";
      try {
        const JavaLocalDateTime got = JavaLocalDateTime::parse(text);
        EXPECT_TRUE(valid) << shown;
        EXPECT_EQ(got, want) << shown;
        // Adding Z must make the same text a valid TimeStamp. If this parse throws for a valid
        // text, control reaches the catch block, where the check on valid fails.
        const TimeStamp stamp = TimeStamp::parse(text + "Z");
        EXPECT_EQ(stamp.civil().day, want.Day) << shown;
        EXPECT_EQ(stamp.civil().second, want.Second) << shown;
      } catch (const base::Error&) {
        EXPECT_FALSE(valid) << shown;
        EXPECT_THROW(TimeStamp::parse(text + "Z"), base::Error) << shown;
      }
    }
  }
}

}  // namespace
}  // namespace keyvera::api::types
