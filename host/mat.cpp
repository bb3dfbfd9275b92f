// libmat of the stand-in host.  The Linux modules list the host's libmat.so
// among their needed libraries but never call it, so it holds nothing; the
// delivered builds also use it, under the names libmx.so and libmex.so, as the
// empty stand-ins that let a host which brings these operations itself load
// the modules (see deliver/CMakeLists.txt).
