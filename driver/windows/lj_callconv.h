// labjackud.dll exports __stdcall functions; the keyword only changes code on 32-bit Windows.
#pragma once
#define LJ_STDCALL __stdcall
