// Parameterised tests over tables of rows, each row with a `name` member
// that says the fault or rule it holds:
//
//   INSTANTIATE_TEST_SUITE_P(Rows, Suite, ::testing::ValuesIn(kRows), simtest::row_name);
//
// and, once in the test file's own namespace, so that a failing row is
// printed as its name rather than as the bytes of its fields:
//
//   using simtest::rows::operator<<;
#ifndef TESTS_SUPPORT_ROWS_H
#define TESTS_SUPPORT_ROWS_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace simtest {

// The test name of a row: its name.
struct RowName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row> &info) const
    {
        return std::string(info.param.name);
    }
};
inline constexpr RowName row_name{};

namespace rows {

// gtest prints a parameter through an operator<< that argument-dependent
// lookup finds; the using-declaration puts this one where it looks.
template <class Row>
auto operator<<(std::ostream &os, const Row &row) -> decltype(os << row.name)
{
    return os << row.name;
}

}  // namespace rows
}  // namespace simtest

#endif
