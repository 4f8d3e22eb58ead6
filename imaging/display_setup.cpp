/*
 * Defines the shared display globals read by device images and decoding.
 */
#include "imaging/display_setup.h"

uint16_t DisplayPlanes = 0;
uint16_t DisplayBitsPerPixel = 0;
PackRowProc PackRow = nullptr;
uint8_t DisplayPalette[256][3] = {};
