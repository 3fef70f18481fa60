#pragma once
// MySQL and MariaDB write a TIMESTAMP as text in the session's time zone,
// with no offset: in an hour that the zone repeats (when its clocks go
// back), two instants share one text, and reading the text back gives only
// one of them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk::core {

// The notice of an export with `count` such values. `table`: the values
// were read from a table, and counted as those whose text reads back as
// another instant; otherwise they are texts that fall in a repeated hour,
// whose instant can no longer be told.
std::string repeated_hour_notice(std::uint64_t count, bool table);

// A zone written as an offset ("+05:30", "-00:00"), which repeats no hour.
bool is_fixed_offset_zone(std::string_view zone);

// A query giving, one a row, the places in `texts` of those that fall in an
// hour `zone` repeats: each is read as a DATETIME in `zone`, and counts when
// another instant within two hours of it reads as the same text. A text
// that is not a date and time (only digits, '-', ':', '.' and spaces) is left
// out; none when none is left.
std::optional<std::string> repeated_hour_texts_sql(std::string_view zone, std::span<const std::string> texts);

}  // namespace vesk::core
