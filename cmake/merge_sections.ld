/* Added to the linker's own script for updater.exe (-T with INSERT): the C runtime's tables of
   initialisers and terminators (.CRT$X*) and its thread-local data (.tls) go into .data, as
   Microsoft's linker merges .CRT, instead of a 512-byte file block of their own each for a
   few bytes. Each stays sorted by name, as the runtime finds a table by its first and last
   entries (.CRT$XIA to .CRT$XIZ, .tls$AAA to .tls$ZZZ).

   The DWARF unwind tables (.eh_frame) are dropped: about 2 KB that the toolchain's C start-up
   (crt2.o, libmingw32's objects, crtbegin.o) brings and nothing in the exe reads. The updater
   is built without exceptions, so no unwinder is linked in: the only user of the tables would
   be libgcc's, and crtbegin.o hands them to it only where libgcc's DLL (libgcc_s_dw2-1.dll) is
   already loaded in the process, which the exe neither imports nor loads; there it passes a
   null table, which that DLL's __register_frame_info and __deregister_frame_info ignore.
   32-bit Windows unwinds with its own exception-handler chain, never with these tables. */
SECTIONS
{
  .data BLOCK(__section_alignment__) :
  {
    __data_start__ = . ;
    *(.data)
    *(.data2)
    *(SORT(.data$*))
    __data_end__ = . ;
    KEEP (*(SORT(.CRT$*)))
    ___tls_start__ = . ;
    KEEP (*(.tls$AAA))
    KEEP (*(.tls))
    KEEP (*(.tls$))
    KEEP (*(SORT(.tls$*)))
    KEEP (*(.tls$ZZZ))
    ___tls_end__ = . ;
  }
  /DISCARD/ :
  {
    *(.eh_frame*)
  }
}
INSERT BEFORE .rdata;
