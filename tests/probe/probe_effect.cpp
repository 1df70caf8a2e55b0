// A stand-in effect module for the host's tests: it records every command,
// record field and callback result it sees in a log file, copies the layer to
// the output, and fails or stops on request. Settings come from the
// environment:
//   GLIMMERFLIGHT_PROBE_LOG        log file (appended to)
//   GLIMMERFLIGHT_PROBE_CHECKOUT   host times at which every render checks out the six controls ("0,150")
//   GLIMMERFLIGHT_PROBE_FAIL       "TIME:CODE[:MESSAGE]": the render at that host time fails
//   GLIMMERFLIGHT_PROBE_INTERRUPT  "TIME[,SIGNAL]": host time of the render that raises SIGNAL
//                                  (default SIGINT) and then reports progress; only a render of
//                                  a layer larger than 1 x 1 raises, so that instances stepping
//                                  through the frame on a 1 x 1 layer do not signal again
#include <signal.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_api.h"

namespace {

// Opens the log in append mode and closes it again for each line, so a line is on file before the
// probe goes on, even if a signal raised later in render ends the process. Without the variable,
// or if the file cannot be opened, the line is dropped and the probe runs on.
void logLine(const char* format, ...) {
    const char* path = std::getenv("GLIMMERFLIGHT_PROBE_LOG");
    if (!path) return;
    std::FILE* file = std::fopen(path, "a");
    if (!file) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fputc('\n', file);
    std::fclose(file);
}

// Reads decimal numbers parted by one character of whatever kind, so "0,150" gives {0, 150}. Null
// or empty text gives an empty list, which callers take as "not set".
std::vector<long> numbersIn(const char* text) {
    std::vector<long> values;
    if (!text) return values;
    while (*text) {
        char* end = nullptr;
        // The value is stored before the check that strtol read something, so text that is no
        // number ends the list with a 0: "200:7:disk full" gives {200, 7, 0}. Callers therefore
        // test for a least size, not an exact one.
        values.push_back(std::strtol(text, &end, 10));
        if (end == text) break;
        // Steps over exactly one separator, but stays on the terminating zero so that the loop
        // ends there.
        text = *end ? end + 1 : end;
    }
    return values;
}

// The sequence data kept between commands. Sequence setup fills in magic and renders; render
// counts in the block only if magic still matches, which shows in the log whether the host handed
// back the same contents.
struct ProbeBlock {
    uint32_t magic;
    int32_t renders;
    uint8_t pad[8];
};
constexpr uint32_t kMagic = 0x50524F42;

// Gives the stored number unconverted, so a fixed slider or angle at 1.0 is logged as 65536 while
// a plain slider at 4 is logged as 4. Other parameter types give 0.
int32_t rawValue(const PF_ParamDef& def) {
    switch (def.param_type) {
        case PF_Param_SLIDER: return def.u.sd.value;
        case PF_Param_FIX_SLIDER: return def.u.fd.value;
        case PF_Param_ANGLE: return def.u.ad.value;
        default: return 0;
    }
}

// Registers the six controls in table order with ids 1 to 6, the same numbers render uses to index
// params and to check them out. The first refusal by the host ends the setup, after it has been
// logged and before num_params is set.
PF_Err addParams(PF_InData* in, PF_OutData* out) {
    struct Row {
        const char* name;
        int32_t type;
        int32_t vmin, vmax, smin, smax, dflt;
    } rows[6] = {{"Scatter", PF_Param_FIX_SLIDER, -10000 * 65536, 10000 * 65536, 0, 100 << 16, 100 << 16},
                 {"Speed", PF_Param_FIX_SLIDER, -5 * 65536, 5 * 65536, -2 * 65536, 2 << 16, 1 << 16},
                 {"Phase", PF_Param_ANGLE, 0, 0, 0, 0, 0},
                 {"Grid Spacing", PF_Param_SLIDER, 1, 32, 2, 6, 4},
                 {"Size", PF_Param_FIX_SLIDER, 20 << 16, 400 << 16, 50 << 16, 200 << 16, 100 << 16},
                 {"Blend w. Original", PF_Param_FIX_SLIDER, 0, 1 << 16, 0, 1 << 16, 0}};
    for (int i = 0; i < 6; ++i) {
        PF_ParamDef def;
        std::memset(&def, 0, sizeof def);
        def.param_type = rows[i].type;
        def.uu.id = i + 1;
        std::snprintf(def.name, sizeof def.name, "%s", rows[i].name);
        if (rows[i].type == PF_Param_SLIDER) {
            def.u.sd = PF_SliderDef{rows[i].dflt, "", "", rows[i].vmin, rows[i].vmax, rows[i].smin, rows[i].smax,
                                    rows[i].dflt};
        } else if (rows[i].type == PF_Param_ANGLE) {
            def.u.ad = PF_AngleDef{0, 0, 0, 0};
        } else {
            // Only the last row, the blend, asks to be displayed as a percentage; its range is 0
            // to 1.0 in 16.16 units.
            def.u.fd = PF_FixedSliderDef{rows[i].dflt, "", "", rows[i].vmin, rows[i].vmax, rows[i].smin,
                                         rows[i].smax, rows[i].dflt, 1,
                                         static_cast<int16_t>(i == 5 ? PF_ValueDisplayFlag_PERCENT : 0)};
        }
        const PF_Err err = in->inter.add_param(in->effect_ref, -1, &def);
        logLine("add_param %d %d", i + 1, err);
        if (err) return err;
    }
    // Six controls plus the input layer, which is parameter 0 and is not added here.
    out->num_params = 7;
    return PF_Err_NONE;
}

// The order is part of what tests observe: the state is logged first, then come the signal, the
// checkouts, the suite, the copy, the progress reports and last the requested failure. A render
// told to fail has thus already written its output.
PF_Err render(PF_InData* in, PF_OutData* out, PF_ParamDef* params[], PF_EffectWorld* output) {
    const PF_EffectWorld& layer = params[0]->u.ld;
    const PF_Handle seq = in->sequence_data;
    ProbeBlock* block = seq ? static_cast<ProbeBlock*>(*seq) : nullptr;
    // With no handle, no block or a foreign magic nothing is counted, and the log shows
    // seq_block=0 and renders=-1.
    const bool blockOk = block && block->magic == kMagic;
    if (blockOk) ++block->renders;
    logLine("render time=%d scale=%u step=%d local_step=%d ds=%d/%u,%d/%u par=%d/%u values=%d,%d,%d,%d,%d,%d "
            "layer=%dx%d/%d/%d output=%dx%d/%d/%d seq_same=%d seq_block=%d renders=%d",
            in->current_time, in->time_scale, in->time_step, in->local_time_step, in->downsample_x.num,
            in->downsample_x.den, in->downsample_y.num, in->downsample_y.den, in->pixel_aspect_ratio.num,
            in->pixel_aspect_ratio.den, rawValue(*params[1]), rawValue(*params[2]), rawValue(*params[3]),
            rawValue(*params[4]), rawValue(*params[5]), rawValue(*params[6]), layer.width, layer.height,
            layer.world_flags & PF_WorldFlag_DEEP, layer.rowbytes, output->width, output->height,
            output->world_flags & PF_WorldFlag_DEEP, output->rowbytes, seq != nullptr && seq == out->sequence_data,
            blockOk, blockOk ? block->renders : -1);

    // Before the reads below, so that a test sees how the host answers them once stopped.
    const std::vector<long> stop = numbersIn(std::getenv("GLIMMERFLIGHT_PROBE_INTERRUPT"));
    const bool steppingThrough = layer.width == 1 && layer.height == 1;
    // Where a handler is installed, raise returns only after it has run, so the host calls below
    // already meet its effect. "200" raises SIGINT at time 200, "200,15" raises signal 15.
    if (!stop.empty() && stop[0] == in->current_time && !steppingThrough) raise(stop.size() > 1 ? static_cast<int>(stop[1]) : SIGINT);

    for (long t : numbersIn(std::getenv("GLIMMERFLIGHT_PROBE_CHECKOUT"))) {
        std::string values;
        for (int32_t index = 1; index <= 6; ++index) {
            PF_ParamDef def;
            std::memset(&def, 0, sizeof def);
            const PF_Err err = in->inter.checkout_param(in->effect_ref, index, static_cast<int32_t>(t),
                                                        in->local_time_step, in->time_scale, &def);
            // -999999 stands for a failed checkout, so that it cannot be mistaken for a control
            // that reads 0.
            values += (index > 1 ? "," : "") + std::to_string(err ? -999999 : rawValue(def));
            in->inter.checkin_param(in->effect_ref, &def);
        }
        logLine("checkout at=%ld values=%s", t, values.c_str());
    }

    // A scratch world through the world suite, as the real effect takes one.
    const void* suite = nullptr;
    const SPErr acquired = in->pica_basicP->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite);
    if (acquired == 0 && suite) {
        const auto* worlds = static_cast<const PF_WorldSuite2*>(suite);
        PF_EffectWorld scratch;
        std::memset(&scratch, 0, sizeof scratch);
        const PF_Err made = worlds->PF_NewWorld(in->effect_ref, 3, 2, 0, PF_PixelFormat_ARGB32, &scratch);
        logLine("new_world err=%d size=%dx%d rowbytes=%d", made, scratch.width, scratch.height, scratch.rowbytes);
        // Only a world that was really made is disposed, and that happens before the suite
        // providing the function is released.
        if (made == 0) worlds->PF_DisposeWorld(in->effect_ref, &scratch);
        in->pica_basicP->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
    } else {
        logLine("suite missing err=%d", acquired);
    }

    PF_Err err = in->utils->copy(in->effect_ref, &params[0]->u.ld, output, nullptr, nullptr);
    if (err) return err;

    // Progress comes after the copy, so a host that stops the render finds the copied layer in the
    // output. Its code is returned unchanged.
    for (int32_t row = 0; row < output->height; ++row) {
        err = in->inter.progress(in->effect_ref, row, output->height);
        if (err) {
            logLine("progress stop row=%d code=%d", row, err);
            return err;
        }
    }

    const char* fail = std::getenv("GLIMMERFLIGHT_PROBE_FAIL");
    // "stepping": only the renders on a 1 x 1 layer fail.
    const char* failWhen = std::getenv("GLIMMERFLIGHT_PROBE_FAIL_WHEN");
    if (failWhen && std::strcmp(failWhen, "stepping") == 0 && !steppingThrough) fail = nullptr;
    if (fail) {
        const std::vector<long> failure = numbersIn(fail);
        // A time without a code gives one number only and makes nothing fail.
        if (failure.size() >= 2 && failure[0] == in->current_time) {
            // The first search finds the colon after the time, the second the one after the code.
            // "200:7:disk full" returns 7 with the message "disk full"; "200:7" returns 7 and
            // leaves the message alone.
            const char* message = std::strchr(std::strchr(fail, ':') + 1, ':');
            if (message) in->utils->strcpy(out->return_msg, message + 1);
            return static_cast<PF_Err>(failure[1]);
        }
    }
    return PF_Err_NONE;
}

}  // namespace

// Exported unmangled under C linkage, so that a host can look it up by name. Every command is
// logged before the switch, including those that are otherwise ignored and answered with no error.
extern "C" __attribute__((visibility("default"))) PF_Err MainEntry(int32_t cmd, PF_InData* in, PF_OutData* out,
                                                                    PF_ParamDef* params[], PF_EffectWorld* output,
                                                                    void*) {
    logLine("cmd %d in_seq=%d out_seq=%d", cmd, in->sequence_data != nullptr, out->sequence_data != nullptr);
    switch (cmd) {
        case PF_Cmd_ABOUT:
            in->utils->sprintf(out->return_msg, "%s\r%s", "Probe effect", "for the host's tests");
            return PF_Err_NONE;
        case PF_Cmd_GLOBAL_SETUP:
            out->my_version = 0x00108600;
            return PF_Err_NONE;
        case PF_Cmd_PARAMS_SETUP:
            return addParams(in, out);
        case PF_Cmd_SEQUENCE_SETUP: {
            // The block is filled in while its handle is locked, and the handle is handed out only
            // once that is done. If the allocation fails, the out sequence data is not touched.
            PF_Handle h = in->utils->host_new_handle(sizeof(ProbeBlock));
            if (!h) return PF_Err_OUT_OF_MEMORY;
            auto* block = static_cast<ProbeBlock*>(in->utils->host_lock_handle(h));
            block->magic = kMagic;
            block->renders = 0;
            in->utils->host_unlock_handle(h);
            out->sequence_data = h;
            return PF_Err_NONE;
        }
        case PF_Cmd_SEQUENCE_SETDOWN:
            if (in->sequence_data) in->utils->host_dispose_handle(in->sequence_data);
            // Cleared after the disposal so that the host is not left with a handle to freed
            // memory.
            out->sequence_data = nullptr;
            return PF_Err_NONE;
        case PF_Cmd_RENDER:
            return render(in, out, params, output);
        default:
            return PF_Err_NONE;
    }
}
