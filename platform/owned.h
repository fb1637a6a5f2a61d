#pragma once

// The one owning type for what the system hands out and must be given back:
// a stream, a descriptor, a folder listing, a Windows handle. It closes what
// it holds however its scope ends, out of memory too; a caller that needs to
// know whether the close succeeded (a file just written) takes it back with
// Release and closes it itself.

namespace platform {

// `Traits` names the handle type, the value that holds nothing and how a
// held handle is given back:
//   struct Traits { using Handle = ...; static Handle None(); static void Close(Handle); };
template <typename Traits>
class Owned {
public:
    using Handle = typename Traits::Handle;

    Owned() = default;
    explicit Owned(Handle handle) : handle(handle) {}
    ~Owned() { Reset(); }
    Owned(Owned&& other) noexcept : handle(other.Release()) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    Handle Get() const { return handle; }
    explicit operator bool() const { return handle != Traits::None(); }

    // Hands the handle over to the caller, who closes it.
    Handle Release() {
        Handle held = handle;
        handle = Traits::None();
        return held;
    }
    // Closes what is held, if anything, and holds `other` instead.
    void Reset(Handle other = Traits::None()) {
        if (handle != Traits::None()) {
            Traits::Close(handle);
        }
        handle = other;
    }

private:
    Handle handle = Traits::None();
};

}  // namespace platform
