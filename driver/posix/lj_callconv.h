// POSIX builds link the simulated driver directly: the platform's default calling convention.
#pragma once
#define LJ_STDCALL
