// The Windows headers as the adapters include them: after the station's own
// headers, without min/max macros, and without the macros that would rename
// the station's own functions of the same names.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

#include <windows.h>
#include <objbase.h>
#include <mmsystem.h>
#include <dsound.h>
#include <dbt.h>
#include <setupapi.h>
#include <xinput.h>

#undef TextOut
#undef interface
