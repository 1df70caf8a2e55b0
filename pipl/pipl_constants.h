/* Where a host finds the effect's registration list in a Windows module: the
   resource type, id and language. Read by the resource script as well as by
   C++, so the values are plain macros first. */
#ifndef GLIMMERFLIGHT_PIPL_PIPL_CONSTANTS_H
#define GLIMMERFLIGHT_PIPL_PIPL_CONSTANTS_H

#define GLIMMER_PIPL_TYPE PIPL
#define GLIMMER_PIPL_ID 16000
/* English (United States): primary language 9, sublanguage 1, id 1033. */
#define GLIMMER_PIPL_LANGUAGE_PRIMARY 9
#define GLIMMER_PIPL_LANGUAGE_SUB 1

#if defined(__cplusplus) && !defined(RC_INVOKED)
#include <cstdint>

constexpr const char* kPiplResourceType = "PIPL";
constexpr const wchar_t* kPiplResourceTypeWide = L"PIPL";
constexpr uint16_t kPiplResourceId = GLIMMER_PIPL_ID;
constexpr uint16_t kPiplResourceLanguage = (GLIMMER_PIPL_LANGUAGE_SUB << 10) | GLIMMER_PIPL_LANGUAGE_PRIMARY;
static_assert(kPiplResourceLanguage == 1033, "US English");
#endif

#endif
