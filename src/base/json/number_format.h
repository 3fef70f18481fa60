#pragma once
// The one way this system writes a floating-point number: the shortest text
// that reads back as the same value at the value's own precision. Plain
// notation keeps a fractional ".0" on whole values ("14.0", "0.0", "-0.0");
// very large and very small magnitudes take an exponent ("1e16", "1.5e-7").
// A value that is not finite is written as `null`.

#include <string>

namespace vesk::base::json {

void append_f64(std::string& out, double value);
void append_f32(std::string& out, float value);
std::string format_f64(double value);
std::string format_f32(float value);

// The shortest digits of a finite double in plain decimal notation, with no
// exponent and no ".0" (1e20 is "100000000000000000000", 1.0 is "1"). Number
// classification compares written texts with it.
std::string format_f64_plain(double value);

}  // namespace vesk::base::json
