/*
 * Checks loading, symbol lookup and the folder functions against a small shared object whose path
 * is given by QVLD_MODULE_FIXTURE.
 */
#include "platform/module/Module.h"

#include <gtest/gtest.h>

#include <filesystem>

using platform::Module;

TEST(Module, LoadsByAbsolutePathAndFindsExportedSymbols)
{
    std::unique_ptr<Module> module;
    ASSERT_EQ(Module::Load(QVLD_MODULE_FIXTURE, module), S_OK);
    auto* answer = module->Function<int()>("ModuleFixtureAnswer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(module->Symbol("NoSuchSymbol"), nullptr);
    // The function's code lies inside the fixture, so its address must lead to the fixture's
    // folder.
    EXPECT_EQ(platform::ModuleFolderOf(reinterpret_cast<const void*>(answer)),
              std::filesystem::path(QVLD_MODULE_FIXTURE).parent_path());
}

TEST(Module, RefusesRelativeEmptyAndMissingPaths)
{
    const std::filesystem::path fixture(QVLD_MODULE_FIXTURE);
    struct Case { std::filesystem::path path; HRESULT expected; };
    // The first three fail the path check before the loader is asked; the last is absolute, so
    // dlopen itself has to refuse it.
    const Case cases[] = {
        {fixture.filename(), E_INVALIDARG},          // a bare name would use the search path
        {"./" / fixture.filename(), E_INVALIDARG},
        {"", E_INVALIDARG},
        {fixture.parent_path() / "missing.so", E_FAIL},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Module> module;
        std::string error;
        EXPECT_EQ(Module::Load(c.path, module, &error), c.expected) << c.path;
        EXPECT_EQ(module, nullptr);
        EXPECT_FALSE(error.empty());
    }
}

TEST(Module, ProgramFolderHoldsTheRunningProgram)
{
    const std::filesystem::path folder = platform::ProgramFolder();
    ASSERT_TRUE(folder.is_absolute());
    // Ties the test to its program's file name: it fails if the binary is not called
    // platform_tests.
    EXPECT_TRUE(std::filesystem::exists(folder / "platform_tests"));
}
