/* The interface between the host and its extension modules.
 *
 * A module is a shared library exporting one function, zulFunction. Values cross the boundary as
 * host arrays (kvArray), which modules read and create only through the operations below and
 * never free. Arrays are column-major; character arrays hold 16-bit code units. */
#ifndef SEQSEEK_HOST_ZUL_H
#define SEQSEEK_HOST_ZUL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ZUL_NORETURN [[noreturn]]
extern "C" {
#else
#define ZUL_NORETURN _Noreturn
#endif

#if defined(__GNUC__)
#define ZUL_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#define ZUL_EXPORT __attribute__((visibility("default")))
#else
#define ZUL_PRINTF(fmt, args)
#define ZUL_EXPORT
#endif

typedef struct kvArray kvArray;
typedef size_t kvSize;

typedef enum kvClassID {
  kvUNKNOWN_CLASS = 0,
  kvCELL_CLASS,
  kvCHAR_CLASS,
  kvLOGICAL_CLASS,
  kvDOUBLE_CLASS,
  kvUINT8_CLASS,
  kvUINT16_CLASS,
  kvUINT32_CLASS,
  kvUINT64_CLASS,
  kvINT32_CLASS
} kvClassID;

/* The module entry: outputCount outputs asked for (slots 0 .. max(outputCount, 1) - 1 exist),
 * inputCount inputs. Errors leave through zulErrMsgIdAndTxt. */
ZUL_EXPORT void zulFunction(int outputCount, kvArray* outputs[], int inputCount,
                            const kvArray* inputs[]);

/* Raises a host error; never returns. In the stand-alone host it throws a C++ exception that
 * unwinds the module (running its destructors) and is caught where the host called it. */
ZUL_NORETURN void zulErrMsgIdAndTxt(const char* identifier, const char* message);
int zulPrintf(const char* format, ...) ZUL_PRINTF(1, 2);

/* 0 when the array is character text that fits capacity bytes (zero byte included), encoded as
 * UTF-8 and zero-terminated; nonzero otherwise. */
int kvGetString(const kvArray* array, char* buffer, kvSize capacity);
/* First element as a double: any numeric, logical or character class; 0.0 when empty or a cell. */
double kvGetScalar(const kvArray* array);
kvSize kvGetNumberOfElements(const kvArray* array);
kvSize kvGetM(const kvArray* array);
kvSize kvGetN(const kvArray* array); /* product of every dimension after the first */
const kvSize* kvGetDimensions(const kvArray* array);
kvSize kvGetNumberOfDimensions(const kvArray* array);
kvClassID kvGetClassID(const kvArray* array);
bool kvIsComplex(const kvArray* array);
void* kvGetData(const kvArray* array);      /* real part; null for cells */
uint16_t* kvGetChars(const kvArray* array); /* null unless a character array */

kvArray* kvCreateDoubleMatrix(kvSize rows, kvSize columns);
kvArray* kvCreateDoubleScalar(double value);
kvArray* kvCreateNumericMatrix(kvSize rows, kvSize columns, kvClassID classID);
kvArray* kvCreateLogicalScalar(bool value);
kvArray* kvCreateString(const char* text);
kvArray* kvCreateCharArray(kvSize dimensionCount, const kvSize* dimensions);
kvArray* kvCreateCellMatrix(kvSize rows, kvSize columns);
/* The cell takes ownership of value (null empties the element); the element it held is freed. */
void kvSetCell(kvArray* cell, kvSize index, kvArray* value);
/* Element index (from 0, column-major) of a cell; null when empty or out of range. */
const kvArray* kvGetCell(const kvArray* cell, kvSize index);

bool IsInterruptPending(void);
bool HandlePendingInterrupt(void);

#ifdef __cplusplus
}
#endif

#endif
