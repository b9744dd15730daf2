# Read by R CMD check through R_PROFILE_USER (tools/check.sh): the only
# package repository is an empty one on disk, so that the check looks
# nothing up on the network and its log has no warning about a repository
# it cannot reach.
local({
  repo <- file.path(tempdir(), "no-repository")
  contrib <- file.path(repo, "src", "contrib")
  dir.create(contrib, recursive = TRUE, showWarnings = FALSE)
  file.create(file.path(contrib, "PACKAGES"), showWarnings = FALSE)
  options(repos = c(CRAN = paste0("file://", repo)))
})
