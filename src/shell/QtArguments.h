#pragma once

#include <string>
#include <vector>

namespace zemblaro {

// The command line given to QApplication. The automation works through X11, so the windows must be
// X11 windows too: on a desktop where Qt would pick its Wayland plugin, the windows would be drawn
// natively while input, capture and window access go through XWayland. The xcb platform is asked
// for ("-platform xcb") unless the user chose one, by QT_QPA_PLATFORM or a -platform argument.
// The environment is left alone, so programs that the automation starts keep the desktop's own.
class QtArguments
{
public:
    static constexpr const char* kPlatform = "xcb";

    // `platformVariable` is the value of QT_QPA_PLATFORM (nullptr when unset).
    QtArguments(int argc, char** argv, const char* platformVariable);
    QtArguments(const QtArguments&) = delete;
    QtArguments& operator=(const QtArguments&) = delete;

    // QApplication keeps both references for its lifetime: this object must outlive it.
    int& argc() { return m_argc; }

    char** argv() { return m_pointers.data(); }

    bool addsPlatform() const { return m_addsPlatform; }

private:
    std::vector<std::string> m_arguments;
    std::vector<char*> m_pointers;
    int m_argc = 0;
    bool m_addsPlatform = false;
};

}  // namespace zemblaro
