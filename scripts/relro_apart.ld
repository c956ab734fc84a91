/* Release links: 2 MiB of never-touched padding between the relocated data (.data.rel.ro,
   which the loader writes at every start of a position-independent program) and .dynamic,
   which the loader reads before it relocates anything.
   That first read maps the pages around .dynamic read-only (the kernel's fault-around maps
   the whole large page-cache folio it falls in, 128 KiB and more), and the loader's writes
   to those pages then each cost a copy and a TLB flush, which on a virtual machine is a call
   to the hypervisor. Kept apart, each relocated page is copied on its first write, with no
   flush. `kavro --version`, in turns with the same program without the padding, 400 runs
   each, loaded machine: copies with a flush 21-30 -> 9 a start, CPU over /bin/true
   +5.6 ms -> +3.4 ms and +6.3 ms -> +3.5 ms. The padding is in the file (a hole in the
   segment would split it in two, and the loader's mprotect of the read-only-after-relocation
   range would then fail on the gap); it is never read, so it costs disk only. */
SECTIONS
{
  .relro_apart : { . = . + 0x1fffff; BYTE(0) }
}
INSERT AFTER .data.rel.ro;
