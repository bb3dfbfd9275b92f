# The delivered modules, the one list the delivered builds, their checks and
# their host runs follow.  An inference module (modules/<Name>/*.cpp with the
# support code compiled in) is delivered as <Name>.mexglx and <Name>.dll; a
# plain module (its own sources alone) as <Name>.mexglx only.  A listed module
# whose sources are not in the tree yet is skipped with a notice.
set(STARMRF_DELIVERED_INFERENCE Kestrane Vossiter Pannock)
set(STARMRF_DELIVERED_PLAIN Quillet)
