/* Stands in for another user's processes beside a test run, for the test of
 * scripts/watch-hung-tests.
 *   foreign_process undumpable COUNT DIR
 * makes COUNT processes (this one and its children) that are not dumpable,
 * so that their /proc files are root's, writes DIR/ready once all are, and
 * waits.
 *   foreign_process vdso DIR
 * overwrites its vDSO (still "[vdso]" in its maps) with a small ELF image
 * whose .gnu_debuglink names DIR/debug.fifo, a FIFO it makes, which a
 * debugger loading the vDSO's symbols would open; writes DIR/ready once the
 * image is in place ("cannot: <why>" where it cannot be), and DIR/opened once
 * anyone has opened the FIFO for reading (a child of its own looks, since a
 * debugger holds this one stopped; the reader is let go at once). After the
 * overwrite it calls nothing that goes through the vDSO.
 * Every process it makes ends with the one that started it. */
#define _GNU_SOURCE
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

static char g_dir[3000];

/* Until the process that started it ends. */
static _Noreturn void waitForEver(void)
{
    for (;;)
        pause();
}

/* Writes DIR/a_file whole, or not at all. */
static void say(const char* a_file, const char* a_text)
{
    char part[sizeof(g_dir) + 16];
    char path[sizeof(part)];
    snprintf(part, sizeof(part), "%s/%s.part", g_dir, a_file);
    snprintf(path, sizeof(path), "%s/%s", g_dir, a_file);
    FILE* out = fopen(part, "w");
    if (out == NULL)
        _exit(2);
    fprintf(out, "%s\n", a_text);
    if (fclose(out) != 0 || rename(part, path) != 0)
        _exit(2);
}

static _Noreturn void cannot(const char* a_what)
{
    char text[256];
    snprintf(text, sizeof(text), "cannot: %s (%s)", a_what, strerror(errno));
    say("ready", text);
    waitForEver();
}

/* Forks a child that ends with this process. */
static pid_t forkBound(void)
{
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0 && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent))
        _exit(1);
    return child;
}

static int undumpable(long a_count)
{
    int ready[2];
    if (a_count < 1 || pipe(ready) != 0)
        return 2;
    for (long i = 1; i < a_count; i++) {
        const pid_t child = forkBound();
        if (child < 0)
            cannot("fork");
        if (child == 0) {
            close(ready[0]);
            if (prctl(PR_SET_DUMPABLE, 0) != 0)
                _exit(1);
            close(ready[1]);
            waitForEver();
        }
    }
    close(ready[1]);
    if (prctl(PR_SET_DUMPABLE, 0) != 0)
        cannot("PR_SET_DUMPABLE");
    /* Each child closes its end once it is not dumpable. */
    char byte;
    while (read(ready[0], &byte, 1) > 0) {
    }
    close(ready[0]);
    say("ready", "ready");
    waitForEver();
}

/* The mapping that starts at a_start, from /proc/self/maps. */
static size_t mappingSize(uintptr_t a_start)
{
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == NULL)
        return 0;
    char line[512];
    size_t size = 0;
    while (fgets(line, sizeof(line), maps) != NULL) {
        unsigned long from, to;
        if (sscanf(line, "%lx-%lx", &from, &to) == 2 && from == a_start) {
            size = to - from;
            break;
        }
    }
    fclose(maps);
    return size;
}

static int vdso(void)
{
    char fifo[sizeof(g_dir) + 16];
    snprintf(fifo, sizeof(fifo), "%s/debug.fifo", g_dir);
    if (mkfifo(fifo, 0644) != 0)
        cannot("mkfifo");
    /* A reader waiting in its open lets a writer's open without waiting
     * succeed: that is the sign, and the writer's close lets it go. */
    const pid_t looker = forkBound();
    if (looker < 0)
        cannot("fork");
    if (looker == 0) {
        for (;;) {
            const int writer = open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) {
                say("opened", "opened");
                close(writer);
            }
            usleep(20000);
        }
    }

    const uintptr_t base = (uintptr_t)getauxval(AT_SYSINFO_EHDR);
    if (base == 0) {
        errno = ENOENT;
        cannot("no vDSO");
    }
    const size_t size = mappingSize(base);
    const size_t linkSize = (strlen(fifo) + 1 + 3) / 4 * 4 + 4;
    static const char names[] = "\0.gnu_debuglink\0.shstrtab";
    const size_t linkAt = sizeof(ElfW(Ehdr)) + sizeof(ElfW(Phdr));
    const size_t namesAt = linkAt + linkSize;
    const size_t headersAt = (namesAt + sizeof(names) + 7) / 8 * 8;
    const size_t total = headersAt + 3 * sizeof(ElfW(Shdr));
    if (size < total) {
        errno = ENOSPC;
        cannot("the vDSO is too small");
    }
    /* The class, byte order and machine stay the vDSO's own. */
    ElfW(Ehdr) header;
    memcpy(&header, (const void*)base, sizeof(header));
    if (mprotect((void*)base, size, PROT_READ | PROT_WRITE) != 0)
        cannot("mprotect");
    unsigned char* image = (unsigned char*)base;
    memset(image, 0, size);

    header.e_type = ET_DYN;
    header.e_entry = 0;
    header.e_phoff = sizeof(ElfW(Ehdr));
    header.e_shoff = headersAt;
    header.e_ehsize = sizeof(ElfW(Ehdr));
    header.e_phentsize = sizeof(ElfW(Phdr));
    header.e_phnum = 1;
    header.e_shentsize = sizeof(ElfW(Shdr));
    header.e_shnum = 3;
    header.e_shstrndx = 2;
    memcpy(image, &header, sizeof(header));

    ElfW(Phdr) load;
    memset(&load, 0, sizeof(load));
    load.p_type = PT_LOAD;
    load.p_flags = PF_R | PF_X;
    load.p_filesz = total;
    load.p_memsz = total;
    load.p_align = (ElfW(Xword))sysconf(_SC_PAGESIZE);
    memcpy(image + header.e_phoff, &load, sizeof(load));

    /* The link: the name, padded to four bytes, then a CRC that no file
     * has to match for it to be opened. */
    memcpy(image + linkAt, fifo, strlen(fifo));
    memcpy(image + namesAt, names, sizeof(names));

    ElfW(Shdr) sections[3];
    memset(sections, 0, sizeof(sections));
    sections[1].sh_name = 1;
    sections[1].sh_type = SHT_PROGBITS;
    sections[1].sh_offset = linkAt;
    sections[1].sh_size = linkSize;
    sections[1].sh_addralign = 4;
    sections[2].sh_name = 16;
    sections[2].sh_type = SHT_STRTAB;
    sections[2].sh_offset = namesAt;
    sections[2].sh_size = sizeof(names);
    sections[2].sh_addralign = 1;
    memcpy(image + headersAt, sections, sizeof(sections));
    mprotect((void*)base, size, PROT_READ | PROT_EXEC);
    say("ready", "ready");
    waitForEver();
}

int main(int argc, char** argv)
{
    const char* dir = argc > 2 ? argv[argc - 1] : "";
    if (strlen(dir) + 32 > sizeof(g_dir)) {
        fprintf(stderr, "%s: the folder's name is too long\n", argv[0]);
        return 2;
    }
    strcpy(g_dir, dir);
    if (argc == 4 && strcmp(argv[1], "undumpable") == 0)
        return undumpable(strtol(argv[2], NULL, 10));
    if (argc == 3 && strcmp(argv[1], "vdso") == 0)
        return vdso();
    fprintf(stderr, "usage: %s undumpable COUNT DIR | vdso DIR\n", argv[0]);
    return 2;
}
