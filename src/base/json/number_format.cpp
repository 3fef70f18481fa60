#include "base/json/number_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vesk::base::json {

namespace {

// The shortest round-trip digits of a finite, non-zero value and the place
// of its decimal point: value = 0.<digits> * 10^point.
struct Digits {
  char digits[24];
  int count = 0;
  int point = 0;
};

template <class F>
Digits shortest_digits(F value) {
  char buf[48];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  // Scientific form: d[.ddd]e(+|-)xx
  Digits d;
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), res.ptr, exponent);
  d.point = exponent + 1;
  return d;
}

void append_zeros(std::string& out, int n) {
  if (n > 0) out.append(static_cast<std::size_t>(n), '0');
}

void append_exponent(std::string& out, int e) {
  char buf[8];
  const auto res = std::to_chars(buf, buf + sizeof buf, e);
  out.push_back('e');
  out.append(buf, res.ptr);
}

// `plain_max` is the highest point position still written in plain form and
// `plain_min` the lowest; both depend on the precision, as in the common
// shortest-form writers, so that f32 and f64 values read the same everywhere.
template <class F>
void append_shortest(std::string& out, F value, int plain_max, int plain_min) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) {
    out.append("0.0");
    return;
  }
  const Digits d = shortest_digits(value);
  const int n = d.count;
  const int kk = d.point;
  if (kk >= n && kk <= plain_max) {  // 1234e7 -> 12340000000.0
    out.append(d.digits, n);
    append_zeros(out, kk - n);
    out.append(".0");
  } else if (kk > 0 && kk <= plain_max) {  // 1234e-2 -> 12.34
    out.append(d.digits, kk);
    out.push_back('.');
    out.append(d.digits + kk, n - kk);
  } else if (kk > plain_min && kk <= 0) {  // 1234e-6 -> 0.001234
    out.append("0.");
    append_zeros(out, -kk);
    out.append(d.digits, n);
  } else if (n == 1) {  // 1e30
    out.push_back(d.digits[0]);
    append_exponent(out, kk - 1);
  } else {  // 1234e30 -> 1.234e33
    out.push_back(d.digits[0]);
    out.push_back('.');
    out.append(d.digits + 1, n - 1);
    append_exponent(out, kk - 1);
  }
}

}  // namespace

void append_f64(std::string& out, double value) { append_shortest(out, value, 16, -5); }

void append_f32(std::string& out, float value) { append_shortest(out, value, 13, -6); }

std::string format_f64(double value) {
  std::string out;
  append_f64(out, value);
  return out;
}

std::string format_f32(float value) {
  std::string out;
  append_f32(out, value);
  return out;
}

std::string format_f64_plain(double value) {
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) {
    out.push_back('0');
    return out;
  }
  const Digits d = shortest_digits(value);
  if (d.point <= 0) {
    out.append("0.");
    append_zeros(out, -d.point);
    out.append(d.digits, d.count);
  } else if (d.point >= d.count) {
    out.append(d.digits, d.count);
    append_zeros(out, d.point - d.count);
  } else {
    out.append(d.digits, d.point);
    out.push_back('.');
    out.append(d.digits + d.point, d.count - d.point);
  }
  return out;
}

}  // namespace vesk::base::json
