// The emulated I2C bus "/dev/i2c-0" with the I/O expander of the state
// (normally at 0x41).  A transfer is one byte: a write to the expander
// selects a register, and the next transfer either reads it or writes a
// value to it.  A value holds only after the register has taken
// writes_needed value writes, which models an expander that needs
// repeating.  Every access is counted, checked against the fault rules and
// traced.
#include <fcntl.h>
#include <linux/i2c-dev.h>

#include <cstdio>

#include "switchsim/preload/preload.h"

namespace preload {
namespace {

// No device acknowledges at an address other than the expander's (nor at
// the address 0 of a descriptor that never had I2C_SLAVE): the kernel's
// adapters report that as ENXIO.  An expander that never answers times the
// bus out instead: EREMOTEIO.
int transfer_error(const sim::Expander &x, const FakeFile &f)
{
    if (f.slave < 0 || f.slave != x.address)
        return ENXIO;
    if (x.never_answers != 0)
        return EREMOTEIO;
    return 0;
}

const char *name_of(int err, char *buf, size_t size)
{
    return errno_name(err, buf, size);
}

}  // namespace

// Without a state there is no bus to open (ENODEV).  A fault rule's errno
// stands; one without an errno gives ENOENT, as a missing device node would.
int i2c_open(int flags)
{
    ErrnoKeeper keep;
    sim::State *s = sim::state();
    if (s == nullptr) {
        keep.fail(ENODEV);
        return -1;
    }
    sim::Locked lock(s);
    ++s->calls[sim::kOpI2cOpen];
    char name[16];
    int err = 0;
    if (device_fault(s, sim::kOpI2cOpen, -1, ENOENT, &err)) {
        sim::trace(s, "i2c_open = -1 %s", name_of(err, name, sizeof name));
        keep.fail(err);
        return -1;
    }
    FakeFile file{};
    file.kind = kFakeI2c;
    file.accmode = flags & O_ACCMODE;
    file.slave = -1;
    int fd = fake_create(file, flags);
    if (fd < 0) {
        err = errno;
        sim::trace(s, "i2c_open = -1 %s", name_of(err, name, sizeof name));
        keep.fail(err);
        return -1;
    }
    sim::trace(s, "i2c_open = 0");
    return fd;
}

// I2C_SLAVE and I2C_SLAVE_FORCE set the address of later transfers (7-bit
// addresses only, as without I2C_TENBIT); every other request is refused
// with ENOTTY, as by a driver that does not know it.
int i2c_ioctl(int fd, FakeFile *file, unsigned long request, void *arg)
{
    ErrnoKeeper keep;
    sim::State *s = sim::state();
    if (s == nullptr) {
        keep.fail(EIO);
        return -1;
    }
    sim::Locked lock(s);
    char name[16];
    if (request != I2C_SLAVE && request != I2C_SLAVE_FORCE) {
        sim::trace(s, "i2c_ioctl 0x%lx = -1 ENOTTY", request);
        keep.fail(ENOTTY);
        return -1;
    }
    unsigned long address = reinterpret_cast<unsigned long>(arg);
    ++s->calls[sim::kOpI2cSlave];
    if (address > 0x7f) {
        sim::trace(s, "i2c_slave 0x%02lx = -1 EINVAL", address);
        keep.fail(EINVAL);
        return -1;
    }
    int err = 0;
    if (device_fault(s, sim::kOpI2cSlave, static_cast<int32_t>(address), EIO, &err)) {
        sim::trace(s, "i2c_slave 0x%02lx = -1 %s", address, name_of(err, name, sizeof name));
        keep.fail(err);
        return -1;
    }
    file->slave = static_cast<int32_t>(address);
    if (!fake_store(fd, *file)) {
        sim::trace(s, "i2c_slave 0x%02lx = -1 EIO", address);
        keep.fail(EIO);
        return -1;
    }
    sim::trace(s, "i2c_slave 0x%02lx = 0", address);
    return 0;
}

// Transfers of another length than one byte are refused with EINVAL: the
// expander protocol has none, and accepting them would hide a program bug.
ssize_t i2c_write(int fd, FakeFile *file, const void *buf, size_t count)
{
    ErrnoKeeper keep;
    if (file->accmode == O_RDONLY) {
        keep.fail(EBADF);
        return -1;
    }
    sim::State *s = sim::state();
    if (s == nullptr) {
        keep.fail(EIO);
        return -1;
    }
    sim::Locked lock(s);
    char name[16];
    if (count != 1) {
        sim::trace(s, "i2c_write len=%lu = -1 EINVAL", static_cast<unsigned long>(count));
        keep.fail(EINVAL);
        return -1;
    }
    sim::Expander &x = s->expander;
    uint8_t byte = *static_cast<const uint8_t *>(buf);
    bool value = file->armed != 0;
    int op = value ? sim::kOpI2cValueWrite : sim::kOpI2cCmdWrite;
    int32_t key = value ? file->reg : byte;
    ++s->calls[op];
    int err = transfer_error(x, *file);
    if (err == 0)
        device_fault(s, op, key, EIO, &err);
    // What the write meant, for the trace: the register it names or sets,
    // and what became of the register's value.
    char fields[64] = "";
    if (err == 0) {
        if (value) {
            int reg = file->reg & 0xff;
            ++x.value_writes;
            uint32_t needed = x.writes_needed > 1 ? static_cast<uint32_t>(x.writes_needed) : 1;
            uint8_t old = x.regs[reg];
            if (++x.pending[reg] >= needed) {
                x.regs[reg] = byte;
                x.pending[reg] = 0;
                if (old != byte)
                    std::snprintf(fields, sizeof fields, "reg=%d value=0x%02x->0x%02x", reg, old,
                                  byte);
                else
                    std::snprintf(fields, sizeof fields, "reg=%d unchanged", reg);
            } else {
                std::snprintf(fields, sizeof fields, "reg=%d unchanged pending=%u", reg,
                              x.pending[reg]);
            }
            file->armed = 0;
        } else {
            std::snprintf(fields, sizeof fields, "reg=%d", byte);
            file->reg = byte;
            file->armed = 1;
        }
    } else {
        file->armed = 0;
    }
    if (!fake_store(fd, *file) && err == 0)
        err = EIO;
    if (err != 0) {
        sim::trace(s, "i2c_write 0x%02x = -1 %s", byte, name_of(err, name, sizeof name));
        keep.fail(err);
        return -1;
    }
    sim::trace_fields(s, fields, "i2c_write 0x%02x = 1", byte);
    return 1;
}

ssize_t i2c_read(int fd, FakeFile *file, void *buf, size_t count)
{
    ErrnoKeeper keep;
    if (file->accmode == O_WRONLY) {
        keep.fail(EBADF);
        return -1;
    }
    sim::State *s = sim::state();
    if (s == nullptr) {
        keep.fail(EIO);
        return -1;
    }
    sim::Locked lock(s);
    char name[16];
    if (count != 1) {
        sim::trace(s, "i2c_read len=%lu = -1 EINVAL", static_cast<unsigned long>(count));
        keep.fail(EINVAL);
        return -1;
    }
    sim::Expander &x = s->expander;
    int reg = file->reg & 0xff;
    ++s->calls[sim::kOpI2cRead];
    int err = transfer_error(x, *file);
    if (err == 0)
        device_fault(s, sim::kOpI2cRead, reg, EIO, &err);
    file->armed = 0;
    if (!fake_store(fd, *file) && err == 0)
        err = EIO;
    if (err != 0) {
        sim::trace(s, "i2c_read = -1 %s", name_of(err, name, sizeof name));
        keep.fail(err);
        return -1;
    }
    uint8_t value = x.regs[reg];
    ++x.reads;
    *static_cast<uint8_t *>(buf) = value;
    char fields[16];
    std::snprintf(fields, sizeof fields, "reg=%d", reg);
    sim::trace_fields(s, fields, "i2c_read = 1 -> 0x%02x", value);
    return 1;
}

void i2c_closed()
{
    ErrnoKeeper keep;
    sim::State *s = sim::state();
    if (s == nullptr)
        return;
    sim::Locked lock(s);
    sim::trace(s, "i2c_close");
}

}  // namespace preload
