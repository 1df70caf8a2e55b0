// The host's records and callbacks as the effect sees them: plain C-compatible
// structs and function pointers that any host (a real one, the command-line
// host, the tests' fake host) fills in.
#ifndef GLIMMERFLIGHT_HOST_API_H
#define GLIMMERFLIGHT_HOST_API_H

#include <cstddef>
#include <cstdint>

extern "C" {

typedef int32_t PF_Err;
typedef int32_t PF_Fixed;  // signed 16.16; 65536 is 1.0
typedef uint8_t PF_Boolean;
typedef void* PF_ProgPtr;  // the host's opaque reference to one effect instance
typedef void** PF_Handle;  // dereferencing a handle gives the block's address
typedef int32_t PF_PixelFormat;

enum : PF_Err {
    PF_Err_NONE = 0,
    PF_Err_OUT_OF_MEMORY = 4,
    PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
    PF_Err_BAD_CALLBACK_PARAM = 516,  // a host suite is missing
};

enum : int32_t {
    PF_Cmd_ABOUT = 0,
    PF_Cmd_GLOBAL_SETUP = 1,
    PF_Cmd_UNUSED_0 = 2,
    PF_Cmd_GLOBAL_SETDOWN = 3,
    PF_Cmd_PARAMS_SETUP = 4,
    PF_Cmd_SEQUENCE_SETUP = 5,
    PF_Cmd_SEQUENCE_RESETUP = 6,
    PF_Cmd_SEQUENCE_FLATTEN = 7,
    PF_Cmd_SEQUENCE_SETDOWN = 8,
    PF_Cmd_DO_DIALOG = 9,
    PF_Cmd_FRAME_SETUP = 10,
    PF_Cmd_RENDER = 11,
};

enum : int32_t {
    PF_OutFlag_NON_PARAM_VARY = 0x00000002,     // reads parameters at other times
    PF_OutFlag_WIDE_TIME_INPUT = 0x00000004,    // output changes with time alone
    PF_OutFlag_DISPLAY_ERROR_MESSAGE = 0x00000100,
    PF_OutFlag_DEEP_COLOR_AWARE = 0x02000000,   // handles 16 bits per channel
};

enum : int32_t {
    PF_WorldFlag_DEEP = 0x00000001,  // 16 bits per channel
};

enum : int32_t {
    PF_Param_LAYER = 0,
    PF_Param_SLIDER = 1,
    PF_Param_FIX_SLIDER = 2,
    PF_Param_ANGLE = 3,
};

enum : int32_t {
    PF_ParamFlag_START_COLLAPSED = 0x20,
};

enum : int16_t {
    PF_ValueDisplayFlag_NONE = 0,
    PF_ValueDisplayFlag_PERCENT = 1,
};

enum : PF_PixelFormat {
    PF_PixelFormat_ARGB32 = 0x62677261,  // bytes in memory read "argb"
};

enum { PF_MAX_EFFECT_MSG_LEN = 255, PF_MAX_EFFECT_PARAM_NAME_LEN = 31, PF_MAX_PARAM_VALUE_LEN = 31 };

// 8-bit pixel; 255 is full.
struct PF_Pixel {
    uint8_t alpha, red, green, blue;
};

// 16-bit pixel; full is 32768.
struct PF_Pixel16 {
    uint16_t alpha, red, green, blue;
};

struct PF_RationalScale {
    int32_t num;
    uint32_t den;
};

struct PF_Rect {
    int32_t left, top, right, bottom;
};

// Pixel (x, y) lies at data + y * rowbytes + x * pixel size.
struct PF_EffectWorld {
    int32_t world_flags;
    void* data;
    int32_t rowbytes;
    int32_t width;
    int32_t height;
};

struct PF_SliderDef {
    int32_t value;
    char value_str[PF_MAX_PARAM_VALUE_LEN + 1];
    char value_desc[PF_MAX_PARAM_VALUE_LEN + 1];
    int32_t valid_min, valid_max;
    int32_t slider_min, slider_max;
    int32_t dephault;
};

struct PF_FixedSliderDef {
    PF_Fixed value;
    char value_str[PF_MAX_PARAM_VALUE_LEN + 1];
    char value_desc[PF_MAX_PARAM_VALUE_LEN + 1];
    PF_Fixed valid_min, valid_max;
    PF_Fixed slider_min, slider_max;
    PF_Fixed dephault;
    int16_t precision;
    int16_t display_flags;
};

struct PF_AngleDef {
    PF_Fixed value;
    PF_Fixed dephault;
    PF_Fixed valid_min, valid_max;
};

union PF_ParamDefUnion {
    PF_EffectWorld ld;
    PF_SliderDef sd;
    PF_FixedSliderDef fd;
    PF_AngleDef ad;
};

struct PF_ParamDef {
    union {
        int32_t id;
        int32_t change_flags;
    } uu;
    int32_t ui_flags;
    int16_t ui_width;
    int16_t ui_height;
    int32_t param_type;
    char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
    int32_t flags;
    int32_t unused;
    PF_ParamDefUnion u;
};

typedef PF_ParamDef** PF_ParamList;

struct PF_InteractCallbacks {
    PF_Err (*checkout_param)(PF_ProgPtr effect_ref, int32_t index, int32_t time, int32_t time_step,
                             uint32_t time_scale, PF_ParamDef* param);
    PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
    PF_Err (*add_param)(PF_ProgPtr effect_ref, int32_t index, PF_ParamDef* def);
    // A non-zero result asks the effect to stop.
    PF_Err (*progress)(PF_ProgPtr effect_ref, int32_t current, int32_t total);
};

struct PF_UtilCallbacks {
    // No colour: transparent black; with a colour, its four bytes in every pixel.
    // No rectangle: the whole world.
    PF_Err (*fill)(PF_ProgPtr effect_ref, const PF_Pixel* colour, const PF_Rect* rect, PF_EffectWorld* world);
    PF_Err (*copy)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_rect,
                   PF_Rect* dst_rect);
    // dst = src1 weighted 1 - ratio plus src2 weighted ratio.
    PF_Err (*blend)(PF_ProgPtr effect_ref, const PF_EffectWorld* src1, const PF_EffectWorld* src2,
                    PF_Fixed ratio, PF_EffectWorld* dst);
    int (*sprintf)(char* buffer, const char* format, ...);
    char* (*strcpy)(char* dst, const char* src);
    PF_Handle (*host_new_handle)(uint64_t size);
    void* (*host_lock_handle)(PF_Handle handle);
    void (*host_unlock_handle)(PF_Handle handle);
    void (*host_dispose_handle)(PF_Handle handle);
};

typedef int32_t SPErr;

struct SPBasicSuite {
    SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, int32_t version);
};

#define kPFWorldSuite "PF World Suite"
#define kPFWorldSuiteVersion2 2

struct PF_WorldSuite2 {
    PF_Err (*PF_NewWorld)(PF_ProgPtr effect_ref, int32_t width, int32_t height, PF_Boolean clear_pix,
                          PF_PixelFormat pixel_format, PF_EffectWorld* world);
    PF_Err (*PF_DisposeWorld)(PF_ProgPtr effect_ref, PF_EffectWorld* world);
};

struct PF_InData {
    PF_InteractCallbacks inter;
    PF_UtilCallbacks* utils;
    PF_ProgPtr effect_ref;
    int32_t current_time;
    int32_t time_step;
    int32_t local_time_step;
    uint32_t time_scale;
    PF_RationalScale downsample_x;
    PF_RationalScale downsample_y;
    PF_RationalScale pixel_aspect_ratio;
    PF_Handle sequence_data;
    SPBasicSuite* pica_basicP;
};

struct PF_OutData {
    uint32_t my_version;
    int32_t num_params;
    PF_Handle sequence_data;
    int32_t out_flags;
    int32_t out_flags2;
    char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
};

// The effect's one exported entry point.
typedef PF_Err (*PF_MainEntryFunc)(int32_t cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                   PF_EffectWorld* output, void* extra);

}  // extern "C"

#endif
