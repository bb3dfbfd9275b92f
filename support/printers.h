// Array printers for the trace output.  Each row prints as "< ", its elements
// each in its own format (ending in a blank), then ">\n".  Counts of 0 or less
// print no element.
#pragma once

#include <cstdint>

// One row: "%d " / "%f " / "%f+i%f " of each element.
void printVectorInt(const std::int32_t* v, std::int32_t n);
void printVectorDouble(const double* v, std::int32_t n);
void printVectorDoubleComplex(const double* re, const double* im, std::int32_t n);

// m rows of a column-major m x n matrix: "%f " / "%f+%fi " of element i + m·j.
void printMatrixDouble(const double* a, std::int32_t m, std::int32_t n);
void printMatrixDoubleComplex(const double* re, const double* im, std::int32_t m, std::int32_t n);

// m rows of a row table (m pointers to rows of n doubles).
void print2DArrayDouble(double* const* rows, std::int32_t m, std::int32_t n);
void print2DArrayDoubleComplex(double* const* re, double* const* im, std::int32_t m, std::int32_t n);

// Per slice k of a column-major d1 x d2 x d3 array: "(k,:,:) = \n", then d1 rows.
void print3DMatrixDouble(const double* a, std::int32_t d1, std::int32_t d2, std::int32_t d3);
