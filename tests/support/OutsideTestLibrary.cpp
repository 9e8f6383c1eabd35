// Stand-ins of the outside journal viewer and OPC connection editor
// libraries. Every call appends one line to the file named by the
// environment variable KORVEX_TEST_LIBRARY_LOG:
//   export name, then each argument: texts as hex of their bytes, the time
//   with 17 significant digits; fields separated by tabs.
// Built as "tavrel" (journal exports), "obrenix" (OPC export), and with
// WITHOUT_LINE_EXPORT as a journal library that lacks Add_To_Reg_now_dll.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

void logCall(const char* name, const char* a, const char* b, const double* t)
{
    const char* path = std::getenv("KORVEX_TEST_LIBRARY_LOG");
    if (!path)
        return;
    FILE* f = std::fopen(path, "ab");
    if (!f)
        return;
    std::fputs(name, f);
    for (const char* s : {a, b}) {
        if (!s)
            continue;
        std::fputc('\t', f);
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p)
            std::fprintf(f, "%02x", *p);
    }
    if (t)
        std::fprintf(f, "\t%.17g", *t);
    std::fputc('\n', f);
    std::fclose(f);
}

} // namespace

extern "C" {

#if defined(JOURNAL_EXPORTS)
static void (*g_hook)() = nullptr;

// Called by the viewer call, as a viewer window would let the program's
// timers write journal lines while it is open.
__attribute__((visibility("default"))) void Test_set_hook(void (*hook)())
{
    g_hook = hook;
}

__attribute__((visibility("default"))) void Show_reg_dat(const char* folder, const char* file, double now)
{
    logCall("Show_reg_dat", folder, file, &now);
    if (g_hook)
        g_hook();
}

__attribute__((visibility("default"))) void Show_archive(const char* folder, const char* file, double now)
{
    logCall("Show_archive", folder, file, &now);
}

#if !defined(WITHOUT_LINE_EXPORT)
__attribute__((visibility("default"))) void Add_To_Reg_now_dll(const char* line)
{
    logCall("Add_To_Reg_now_dll", line, nullptr, nullptr);
}
#endif
#endif

#if defined(OPC_EXPORTS)
__attribute__((visibility("default"))) const char* EditOPCConnection(const char* server, const char* computer)
{
    logCall("EditOPCConnection", server, computer, nullptr);
    // "Группа.Tag1" in Windows-1251; a buffer of the library's own.
    static char result[64];
    std::strcpy(result, "\xC3\xF0\xF3\xEF\xEF\xE0.Tag1");
    return result;
}
#endif
}
