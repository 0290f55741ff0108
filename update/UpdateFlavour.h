#pragma once

// The update code is built twice: into the product, and with KESTRUN_UPDATE_TESTING=1
// into the update tests only. The test build may reach loopback addresses and be pointed
// at a test release list; the product build has neither. Each build lives in its own
// inline namespace, so one program can never mix the two.
#ifndef KESTRUN_UPDATE_TESTING
 #define KESTRUN_UPDATE_TESTING 0
#endif

#if KESTRUN_UPDATE_TESTING
 #define KESTRUN_UPDATE_FLAVOUR testing
#else
 #define KESTRUN_UPDATE_FLAVOUR product
#endif

#define KESTRUN_UPDATE_BEGIN namespace kestrun { namespace update { inline namespace KESTRUN_UPDATE_FLAVOUR {
#define KESTRUN_UPDATE_END }}}

KESTRUN_UPDATE_BEGIN

/** Whether any caller may allow plain-http loopback addresses: never in the product. */
inline constexpr bool kLocalAddressesPossible = KESTRUN_UPDATE_TESTING != 0;

KESTRUN_UPDATE_END
