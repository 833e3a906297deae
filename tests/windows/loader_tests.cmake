# The test folders the Windows build runs under Wine: the loader tests, which
# reach the loaders through their seventeen functions as any host does, and
# the Windows tests of this folder. Inside them, what tests a mechanism of
# Linux is left out where it is declared (if(NOT WIN32), with the reason).
#
# In hardening/, the fault-injection loop and the threads test run; the rest
# counts descriptors in /proc, sets resource limits, uses flock and FIFOs.
# Left out as a whole:
#   host, wfmtool, export_formats, viewer, measure, python, readme, layout,
#   kernels        test the hosts and tools, which are built for Linux.
set(OSTREL_WFM_WINDOWS_TEST_PARTS "core|belvo|tavik|golden|four_channel|cross_family|hardening|ostrelmisc|windows")
