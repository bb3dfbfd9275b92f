/* Compiled into every source of the 32-bit Linux build (gcc -include): binds
   the maths functions whose current default version is newer than the oldest
   C library a 32-bit host of this interface may bring to their first version,
   which every glibc since 2.0 / 2.1 has.  Both versions compute the same
   values; the newer one only leaves out the errno wrapper.  What a module
   does not call is not imported.  scripts/check-deliverable.sh refuses any
   import above GLIBC_2.1.3. */
__asm__(".symver exp,exp@GLIBC_2.0");
__asm__(".symver log,log@GLIBC_2.0");
__asm__(".symver pow,pow@GLIBC_2.0");
__asm__(".symver exp2,exp2@GLIBC_2.1");
__asm__(".symver log2,log2@GLIBC_2.1");
