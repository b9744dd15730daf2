# Read by R CMD check through R_PROFILE_USER (tools/check.sh): no package
# repository, so that the check looks nothing up on the network and its log
# has no warning about an unreachable repository.
options(repos = character())
