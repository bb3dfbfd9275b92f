/*
 * Declarations of the stand-in host: the array, memory, console and error-exit
 * operations that the modules call, with the names, argument orders and class
 * codes of the host's external interface.  Plain C so that any module source
 * (C or C++) can include it.
 *
 * Sizes: mwSize is the host's size type.  The default is the unsigned size of
 * a 64-bit host; a build that defines STARMRF_HOST_INT_SIZES gets the 32-bit
 * signed sizes of the older 32-bit hosts.
 */
#ifndef STARMRF_STANDIN_MEX_H
#define STARMRF_STANDIN_MEX_H

#include <stddef.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(STARMRF_HOST_INT_SIZES)
typedef int mwSize;
typedef int mwIndex;
#else
typedef size_t mwSize;
typedef size_t mwIndex;
#endif

typedef struct mxArray_tag mxArray;

typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxVOID_CLASS,
    mxDOUBLE_CLASS, /* 6 */
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS, /* 12 */
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS,
    mxFUNCTION_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

/* One element of a logical array. */
typedef unsigned char mxLogical;

/* Windows: the operations come from libmx.dll and libmex.dll, except while
   those two are being built (STARMRF_HOST_BUILD). */
#if defined(_WIN32) && !defined(STARMRF_HOST_BUILD)
#define STARMRF_HOST_IMPORT __declspec(dllimport)
#else
#define STARMRF_HOST_IMPORT
#endif

/* libmx: arrays and memory */
STARMRF_HOST_IMPORT double *mxGetPr(const mxArray *a);
STARMRF_HOST_IMPORT double *mxGetPi(const mxArray *a);
STARMRF_HOST_IMPORT void *mxGetData(const mxArray *a);
STARMRF_HOST_IMPORT size_t mxGetM(const mxArray *a);
STARMRF_HOST_IMPORT size_t mxGetN(const mxArray *a);
STARMRF_HOST_IMPORT mwSize mxGetNumberOfDimensions(const mxArray *a);
STARMRF_HOST_IMPORT const mwSize *mxGetDimensions(const mxArray *a);
STARMRF_HOST_IMPORT size_t mxGetNumberOfElements(const mxArray *a);
STARMRF_HOST_IMPORT mxClassID mxGetClassID(const mxArray *a);
STARMRF_HOST_IMPORT bool mxIsChar(const mxArray *a);
STARMRF_HOST_IMPORT bool mxIsComplex(const mxArray *a);
STARMRF_HOST_IMPORT bool mxIsSparse(const mxArray *a);
STARMRF_HOST_IMPORT bool mxIsDouble(const mxArray *a);
STARMRF_HOST_IMPORT bool mxIsClass(const mxArray *a, const char *name);
STARMRF_HOST_IMPORT mxArray *mxCreateNumericArray(mwSize ndim, const mwSize *dims,
                                                  mxClassID classid, mxComplexity flag);
STARMRF_HOST_IMPORT mxArray *mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag);
STARMRF_HOST_IMPORT void mxDestroyArray(mxArray *a);
STARMRF_HOST_IMPORT mxArray *mxCreateDoubleScalar(double value);

/* logical arrays */
STARMRF_HOST_IMPORT bool mxIsLogical(const mxArray *a);
STARMRF_HOST_IMPORT mxLogical *mxGetLogicals(const mxArray *a);
STARMRF_HOST_IMPORT mxArray *mxCreateLogicalScalar(mxLogical value);

/* struct arrays: an m x n array of records with the same named fields.  A
   value stored in a field belongs to the struct from then on and is destroyed
   with it; a value it replaces goes back to the caller. */
STARMRF_HOST_IMPORT bool mxIsStruct(const mxArray *a);
STARMRF_HOST_IMPORT mxArray *mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char **names);
STARMRF_HOST_IMPORT int mxGetNumberOfFields(const mxArray *a);
STARMRF_HOST_IMPORT const char *mxGetFieldNameByNumber(const mxArray *a, int field);
STARMRF_HOST_IMPORT int mxGetFieldNumber(const mxArray *a, const char *name);
STARMRF_HOST_IMPORT mxArray *mxGetFieldByNumber(const mxArray *a, mwIndex index, int field);
STARMRF_HOST_IMPORT mxArray *mxGetField(const mxArray *a, mwIndex index, const char *name);
STARMRF_HOST_IMPORT void mxSetFieldByNumber(mxArray *a, mwIndex index, int field, mxArray *value);
STARMRF_HOST_IMPORT void mxSetField(mxArray *a, mwIndex index, const char *name, mxArray *value);
STARMRF_HOST_IMPORT void *mxCalloc(size_t n, size_t size);
STARMRF_HOST_IMPORT void *mxMalloc(size_t n);
STARMRF_HOST_IMPORT void mxFree(void *block);

/* libmex: console and error exit */
STARMRF_HOST_IMPORT int mexPrintf(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
#if defined(__GNUC__)
__attribute__((noreturn))
#endif
STARMRF_HOST_IMPORT void mexErrMsgTxt(const char *message);

#ifdef __cplusplus
}
#endif

#endif
