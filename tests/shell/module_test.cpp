// The built module opened as a host opens it: loaded at run time, its entry
// point looked up by name and driven with the fake host.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <new>
#include <string>

#include "tests/fake_host.h"

using namespace gf;

namespace {

// Loads the built library with dlopen, finds its entry point by name and drives it with command
// codes against a fake host. Module owns the library handle, and run hands one FakeHost's records
// to the entry, so what one command leaves there is seen by the next. The tests that use a host
// declare it after the Module, so the host is destroyed while the library is still loaded.
struct Module {
    void* handle = dlopen(GLIMMERFLIGHT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ~Module() {
        if (handle != nullptr) dlclose(handle);
    }
    PF_MainEntryFunc entry() const {
        // A null handle must not reach dlsym: glibc takes it as RTLD_DEFAULT and would search the
        // whole program instead.
        return handle ? reinterpret_cast<PF_MainEntryFunc>(dlsym(handle, "MainEntry")) : nullptr;
    }
};

PF_Err run(PF_MainEntryFunc entry, FakeHost& h, int32_t cmd) {
    return entry(cmd, &h.in, &h.out, h.params, &h.output.world, nullptr);
}

}  // namespace

TEST(ShellModule, LoadsAndAnswersThroughMainEntry) {
    Module m;
    ASSERT_NE(m.handle, nullptr) << dlerror();
    PF_MainEntryFunc entry = m.entry();
    ASSERT_NE(entry, nullptr);

    FakeHost h;
    EXPECT_EQ(run(entry, h, PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
    EXPECT_EQ(h.out.my_version, 0x00108600u);
    EXPECT_EQ(h.out.out_flags, 0x02000006);

    EXPECT_EQ(run(entry, h, PF_Cmd_ABOUT), PF_Err_NONE);
    // The explicit length compares up to and including the last carriage return and ignores
    // whatever follows in return_msg.
    EXPECT_EQ(std::string(h.out.return_msg, 49), "Vantorel 1.8.3\rGlimmerflight, v2.1  (Wintel x64)\r");

    EXPECT_EQ(run(entry, h, PF_Cmd_PARAMS_SETUP), PF_Err_NONE);
    EXPECT_EQ(h.out.num_params, 7);

    EXPECT_EQ(run(entry, h, PF_Cmd_SEQUENCE_SETUP), PF_Err_NONE);
    // Setup returns its state in the out record, while later commands take it from the in record,
    // so the host has to carry it across.
    h.in.sequence_data = h.out.sequence_data;
    EXPECT_EQ(run(entry, h, PF_Cmd_RENDER), PF_Err_NONE);
    EXPECT_EQ(h.state().lastTime, 0);
    EXPECT_EQ(run(entry, h, PF_Cmd_SEQUENCE_SETDOWN), PF_Err_NONE);
    EXPECT_EQ(h.liveHandles, 0);
}

TEST(ShellModule, ExceptionsFromTheHostStopAtTheModuleBoundary) {
    Module m;
    ASSERT_NE(m.handle, nullptr) << dlerror();
    PF_MainEntryFunc entry = m.entry();
    ASSERT_NE(entry, nullptr);

    FakeHost h;
    h.newSequenceState();
    h.onCall = [](const RecordedCall& c) {
        if (c.call == HostCall::Fill && c.a == 1) throw std::bad_alloc();
    };
    PF_Err err = PF_Err_NONE;
    EXPECT_NO_THROW(err = run(entry, h, PF_Cmd_RENDER));
    EXPECT_EQ(err, PF_Err_OUT_OF_MEMORY);
    // What the render had acquired before the throw must have been given back while the exception
    // unwound.
    EXPECT_EQ(h.liveSuites, 0);
    EXPECT_EQ(h.liveWorlds, 0);
}

TEST(ShellModule, InternalsAreNotReachableByName) {
    Module m;
    ASSERT_NE(m.handle, nullptr) << dlerror();
    // dlsym takes linker names, so the C++ functions are listed in their mangled form.
    const char* hidden[] = {"_Z11setupParamsP9PF_InDataP10PF_OutData", "_Z12renderFrame8R13RenderContext",
                            "starSeed"};
    for (const char* name : hidden) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dlsym(m.handle, name), nullptr);
    }
}
