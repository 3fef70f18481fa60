/*
 * Lists the caller's active SSM sessions through the `aws` tool and ends one of them.
 * describe_active_sessions turns the JSON list into SsmSession values through parse_ssm_session,
 * which reads start times with parse_aws_start_date and, for text, parse_iso_instant.
 * terminate_aws_session chains three runs of the tool in a fixed order: who the caller is, which
 * sessions that caller owns, then the termination. terminate_session_quietly skips the checks and
 * drives a child process directly.
 */
#include "core/aws/aws_sessions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "base/json/read.h"
#include "base/process/child_process.h"
#include "base/text/white_space.h"
#include "core/aws/aws_cli.h"

// GCC 12 reports the frames of Asio coroutines as freed by a mismatched
// operator delete; they are allocated and freed by the same frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vesk::core {

namespace {

using Wide = __int128;

// A decimal integer with an optional sign ("+" or "-") and at least one digit.
std::optional<std::int64_t> parse_integer(std::string_view text) {
  // std::from_chars takes a leading "-" but no "+", so the plus is removed by hand. The second
  // check keeps "+-5" from being read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use up the whole text, so "12a" is refused, and so is a value too large for 64
  // bits.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Division in C++ rounds toward zero, but the date arithmetic below needs rounding down. For -1
// and 400 the quotient is 0 with a remainder of -1, and the differing signs lower it to -1.
Wide floor_div(Wide a, Wide b) {
  Wide q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The index counts from 0, and the result is none when there are too few separators: in
// "2024-05-06", index 1 drops "2024-" and gives "05". An empty piece is returned as empty text,
// which parse_integer then refuses.
std::optional<std::string_view> piece(std::string_view text, char separator, std::size_t index) {
  for (std::size_t i = 0; i < index; ++i) {
    const auto at = text.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    text.remove_prefix(at + 1);
  }
  return text.substr(0, text.find(separator));
}

std::optional<std::int64_t> integer_piece(std::string_view text, char separator, std::size_t index) {
  auto part = piece(text, separator, index);
  if (!part) return std::nullopt;
  return parse_integer(*part);
}

// Minutes to add to reach UTC, or none for a malformed offset.
std::optional<std::int64_t> zone_correction(std::string_view zone) {
  // An empty zone or one that starts with "Z" needs no correction, so a time without a zone is
  // read as UTC.
  if (zone.empty() || (zone.front() != '+' && zone.front() != '-')) return 0;
  std::string digits;
  // Keeps only the digits, so "+02:00" and "+0200" are read alike.
  for (char c : zone.substr(1)) {
    if (is_ascii_digit(c)) digits.push_back(c);
  }
  if (digits.size() < 2) return std::nullopt;
  // The first two digits are hours, the next two minutes. "+05:30" gives 300 + 30 = 330 and
  // returns -330, because a clock ahead of UTC has to be set back. With fewer than four digits
  // only the hours count.
  std::int64_t minutes = (digits[0] - '0') * 600 + (digits[1] - '0') * 60;
  if (digits.size() >= 4) minutes += (digits[2] - '0') * 10 + (digits[3] - '0');
  return zone.front() == '+' ? -minutes : minutes;
}

std::optional<std::int64_t> parse_iso_instant(std::string_view text) {
  text = base::trim_white_space(text);
  // Either "T" or a space may divide date and time. A date alone has no separator and gives no
  // instant.
  const auto separator = text.find_first_of("T ");
  if (separator == std::string_view::npos) return std::nullopt;
  const auto date = text.substr(0, separator);
  const auto year = integer_piece(date, '-', 0);
  const auto month = integer_piece(date, '-', 1);
  const auto day = integer_piece(date, '-', 2);
  if (!year || !month || !day) return std::nullopt;

  const auto time = text.substr(separator + 1);
  auto zone_start = time.find_first_of("Zz+");
  // A "-" is looked for only within the time part, so the dashes of the date cannot be taken for a
  // zone offset.
  if (zone_start == std::string_view::npos) zone_start = time.find('-');
  const auto clock = time.substr(0, zone_start);
  const auto zone = zone_start == std::string_view::npos ? std::string_view() : time.substr(zone_start);

  const auto dot = clock.find('.');
  const auto clock_proper = clock.substr(0, dot);
  const auto fraction = dot == std::string_view::npos ? std::string_view() : clock.substr(dot + 1);
  const auto hours = integer_piece(clock_proper, ':', 0);
  const auto minutes = integer_piece(clock_proper, ':', 1);
  if (!hours || !minutes) return std::nullopt;
  // Hours and minutes are required, but seconds may be left out: "10:30" reads as 10:30:00.
  const std::int64_t seconds = integer_piece(clock_proper, ':', 2).value_or(0);

  std::int64_t millis = 0;
  // The fraction is cut or padded to three digits, not rounded: "5" becomes 500 ms and "123456"
  // becomes 123 ms. An empty fraction passes the test too and becomes "000".
  if (std::all_of(fraction.begin(), fraction.end(), is_ascii_digit)) {
    std::string three(fraction.substr(0, 3));
    three.resize(3, '0');
    millis = std::stoll(three);
  }
  const auto correction = zone_correction(zone);
  if (!correction) return std::nullopt;

  // Days from the civil date, proleptic Gregorian, without range checks: a
  // month of 13 just runs on into the next year. Wide arithmetic, so no
  // year the text can hold overflows before the final range check.
  const Wide y = *month <= 2 ? Wide(*year) - 1 : Wide(*year);
  // The year is counted from March, so a leap day falls at its end; January and February belong to
  // the year before. An era is 400 years, and rounding down keeps yoe within 0 to 399 for negative
  // years as well.
  const Wide era = floor_div(y, 400);
  const Wide yoe = y - era * 400;
  const Wide shifted_month = *month <= 2 ? Wide(*month) + 9 : Wide(*month) - 3;
  // The formula gives the days before a month counted from March: for April, shifted_month is 1
  // and 155 / 5 = 31, the length of March.
  const Wide doy = floor_div(153 * shifted_month + 2, 5) + *day - 1;
  const Wide doe = yoe * 365 + floor_div(yoe, 4) - floor_div(yoe, 100) + doy;
  // An era has 146097 days, and the last constant makes 1970-01-01 day 0. For that date era is 4,
  // yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
  const Wide days = era * 146097 + doe - 719468;
  // Hours, minutes and the correction are summed as minutes before scaling to milliseconds.
  // 1970-01-01T02:00:00+02:00 gives 2 * 60 - 120 = 0.
  const Wide result = ((days * 24 + *hours) * 60 + *minutes + *correction) * 60000 + Wide(seconds) * 1000 + millis;
  if (result < std::numeric_limits<std::int64_t>::min() || result > std::numeric_limits<std::int64_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(result);
}

// A missing member and one of another type both read as none, so an odd optional field does not
// spoil the session.
std::optional<std::string> text_member(const base::json::Object& object, std::string_view key) {
  const auto* value = object.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

}  // namespace

std::optional<std::int64_t> parse_aws_start_date(const base::json::Value& value) {
  if (value.is_number()) {
    const auto seconds = base::json::read_f64(value);
    if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
    // Fractions of a second are kept to the millisecond: 1700000000.25 becomes 1700000000250.
    const double millis = std::round(*seconds * 1000.0);
    // Saturating, as a float beyond the range has no nearer instant.
    if (millis >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    // The lower bound is exact as a double, while the upper literal rounds to 2^63, one past the
    // largest integer. With both ends returned early, the cast below gets only values that fit.
    if (millis <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(millis);
  }
  if (value.is_string()) return parse_iso_instant(value.as_string());
  return std::nullopt;
}

std::optional<SsmSession> parse_ssm_session(const base::json::Value& element) {
  if (!element.is_object()) return std::nullopt;
  const auto& object = element.as_object();
  auto id = text_member(object, "SessionId");
  // The id is the one required member. Without the others the session is still returned, with
  // empty text or no value in their place.
  if (!id) return std::nullopt;
  SsmSession session;
  session.session_id = std::move(*id);
  session.target = text_member(object, "Target").value_or("");
  session.status = text_member(object, "Status").value_or("");
  // A start date that cannot be read leaves started_ms unset and keeps the session.
  if (const auto* start = object.find("StartDate")) session.started_ms = parse_aws_start_date(*start);
  session.document = text_member(object, "DocumentName");
  session.owner = text_member(object, "Owner");
  return session;
}

base::Async<Result<std::vector<SsmSession>>> describe_active_sessions(AwsBinaries tools, std::string owner_arn,
                                                                      std::optional<std::string> profile,
                                                                      std::optional<std::string> region) {
  std::vector<std::string> args{"ssm", "describe-sessions", "--state", "Active", "--filters",
                                "key=Owner,value=" + owner_arn};
  auto output = co_await run_aws_cli(std::move(tools), std::move(args), std::move(profile), std::move(region), true,
                                     kAwsApiTimeout);
  if (!output) co_return fail(std::move(output.error()));
  auto value = read_aws_json(*output);
  if (!value) co_return fail(std::move(value.error()));
  std::vector<SsmSession> sessions;
  if (!value->is_object()) co_return sessions;
  const auto* list = value->as_object().find("Sessions");
  if (list == nullptr || !list->is_array()) co_return sessions;
  for (const auto& element : list->as_array()) {
    // An element that is not a usable session is skipped, and the others keep their order.
    if (auto session = parse_ssm_session(element)) sessions.push_back(std::move(*session));
  }
  co_return sessions;
}

base::Async<Result<void>> terminate_aws_session(std::string session_id, std::optional<std::string> profile,
                                                std::optional<std::string> region) {
  // Trimmed once at the start, so all three runs below use the same profile and region.
  profile = non_blank_trimmed(profile);
  region = non_blank_trimmed(region);
  // Looked up once, so the three runs use the same program. If the tool is missing, the first run
  // reports it.
  const auto tools = find_aws_binaries();
  auto arn = co_await aws_caller_arn(tools, profile, region);
  if (!arn) co_return fail(std::move(arn.error()));
  auto sessions = co_await describe_active_sessions(tools, std::move(*arn), profile, region);
  if (!sessions) co_return fail(std::move(sessions.error()));
  const bool listed = std::any_of(sessions->begin(), sessions->end(),
                                  [&session_id](const SsmSession& s) { return s.session_id == session_id; });
  // The list holds only active sessions of this caller, so an ended session and someone else's
  // look the same here and share one message.
  if (!listed) {
    co_return fail(VeskError(ErrorKind::NotFound, "That AWS session is not running, or it is not yours")
                       .with_hint("Refresh the list."));
  }
  std::vector<std::string> args{"ssm", "terminate-session"};
  // The id is passed through append_aws_option so that one starting with "-" is not read as an
  // option.
  append_aws_option(args, "--session-id", session_id);
  auto ended = co_await run_aws_cli(tools, std::move(args), std::move(profile), std::move(region), true, kAwsApiTimeout);
  // Only success or failure matters here; the tool's answer is dropped.
  if (!ended) co_return fail(std::move(ended.error()));
  co_return Result<void>();
}

void terminate_session_quietly(const std::filesystem::path& aws_path, const std::string& session_id,
                               const std::optional<std::string>& profile, const std::optional<std::string>& region) {
  std::vector<std::string> args{"ssm", "terminate-session"};
  append_aws_option(args, "--session-id", session_id);
  if (profile) append_aws_option(args, "--profile", *profile);
  if (region) append_aws_option(args, "--region", *region);
  auto command = aws_command(aws_path, std::move(args));
  // Nothing here reads the tool's output, and an unread pipe could fill up and keep the wait below
  // from ending.
  command.out = base::ChildStream::Null;
  command.err = base::ChildStream::Null;
  auto child = base::ChildProcess::spawn(command);
  // A failed start and the exit status are both ignored, so the caller cannot learn whether the
  // session ended.
  if (child) (void)child->wait();
}

}  // namespace vesk::core
