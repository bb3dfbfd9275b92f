/*
 * Writes arrays as text straight to the host's console through mexPrintf, one bracketed row at a
 * time. Flat matrices are stored by column but printed by row, so their loops step through memory
 * with a stride, using one shared index helper; row tables are followed pointer by pointer
 * instead.
 */
#include "printers.h"

#include "host_api.h"

#include <cstddef>

namespace {

// Both factors are widened before the product, so a large matrix does not overflow 32 bits.
inline std::size_t at(std::int32_t i, std::int32_t m, std::int32_t j) {
    return static_cast<std::size_t>(i) + static_cast<std::size_t>(m) * static_cast<std::size_t>(j);
}

}  // namespace

void printVectorInt(const std::int32_t* v, std::int32_t n) {
    mexPrintf("< ");
    for (std::int32_t i = 0; i < n; i++) mexPrintf("%d ", v[i]);
    mexPrintf(">\n");
}

void printVectorDouble(const double* v, std::int32_t n) {
    mexPrintf("< ");
    for (std::int32_t i = 0; i < n; i++) mexPrintf("%f ", v[i]);
    mexPrintf(">\n");
}

// The plus sign is literal text: 1 and -2 print as "1.000000+i-2.000000".
void printVectorDoubleComplex(const double* re, const double* im, std::int32_t n) {
    mexPrintf("< ");
    for (std::int32_t i = 0; i < n; i++) mexPrintf("%f+i%f ", re[i], im[i]);
    mexPrintf(">\n");
}

void printMatrixDouble(const double* a, std::int32_t m, std::int32_t n) {
    for (std::int32_t i = 0; i < m; i++) {
        mexPrintf("< ");
        for (std::int32_t j = 0; j < n; j++) mexPrintf("%f ", a[at(i, m, j)]);
        mexPrintf(">\n");
    }
}

void printMatrixDoubleComplex(const double* re, const double* im, std::int32_t m, std::int32_t n) {
    for (std::int32_t i = 0; i < m; i++) {
        mexPrintf("< ");
        for (std::int32_t j = 0; j < n; j++) mexPrintf("%f+%fi ", re[at(i, m, j)], im[at(i, m, j)]);
        mexPrintf(">\n");
    }
}

void print2DArrayDouble(double* const* rows, std::int32_t m, std::int32_t n) {
    for (std::int32_t i = 0; i < m; i++) {
        mexPrintf("< ");
        for (std::int32_t j = 0; j < n; j++) mexPrintf("%f ", rows[i][j]);
        mexPrintf(">\n");
    }
}

void print2DArrayDoubleComplex(double* const* re, double* const* im, std::int32_t m, std::int32_t n) {
    for (std::int32_t i = 0; i < m; i++) {
        mexPrintf("< ");
        for (std::int32_t j = 0; j < n; j++) mexPrintf("%f+%fi ", re[i][j], im[i][j]);
        mexPrintf(">\n");
    }
}

// at(0, d1, d2) is d1·d2, the size of one slice. In a 2 x 3 x 2 array, element (1, 2) of slice 1
// is at 1 + 2·2 + 6 = 11. The slice number is printed from 0, ahead of the rows, although k is the
// last dimension in storage.
void print3DMatrixDouble(const double* a, std::int32_t d1, std::int32_t d2, std::int32_t d3) {
    for (std::int32_t k = 0; k < d3; k++) {
        mexPrintf("(%d,:,:) = \n", k);
        for (std::int32_t i = 0; i < d1; i++) {
            mexPrintf("< ");
            for (std::int32_t j = 0; j < d2; j++)
                mexPrintf("%f ", a[at(i, d1, j) + at(0, d1, d2) * static_cast<std::size_t>(k)]);
            mexPrintf(">\n");
        }
    }
}
