# Builds the documentation site into site/ (`make site`) with pkgdown: the
# home page from README.md, the reference pages from man/, the vignette as an
# article and NEWS.md. The articles and examples run against quillot as
# installed in R's library path (make puts it in .lib).
#
# The site is built and read without a network. pkgdown asks CRAN whether
# the package is published there unless told it is offline, and its page
# head loads icons and scripts (search, copy buttons, the table of contents,
# the hiding navigation bar) from CDNs: without a network those loads fail,
# and pkgdown's own script stops at the first missing one. So the pages use
# pkgdown's head with every remote load taken out, and a few lines stand in
# for those scripts: the tables of contents of the articles and reference
# pages are built here; search and the copy buttons, which need the scripts,
# are left out.
options(pkgdown.internet = FALSE)

# The stand-ins are a script file of their own: the head is also part of the
# articles' pandoc template, where a `$` would be read as a variable.
assets <- tempfile("assets")
dir.create(assets)
writeLines(c(
  "// Stand-ins for the scripts that pkgdown loads from CDNs (tools/site.R).",
  "(function($) {",
  "  $.fn.headroom = function() { return this; };",
  "  $.fn.autocomplete = function() { return this; };",
  "  window.ClipboardJS = { isSupported: function() { return false; } };",
  "  window.Mark = function() { this.mark = function() {}; };",
  "  window.Toc = { init: function(opts) {",
  "    var list = $('<ul class=\"nav nav-pills flex-column\"></ul>');",
  "    opts.$scope.filter('h2').not('[data-toc-skip]').each(function() {",
  "      var id = this.id || $(this).parent().attr('id');",
  "      if (!id) return;",
  "      var text = $.trim($(this).clone().children('.anchor').remove().end().text());",
  "      list.append($('<li class=\"nav-item\"></li>').append(",
  "        $('<a class=\"nav-link\"></a>').attr('href', '#' + id).text(text)));",
  "    });",
  "    if (list.children().length) opts.$nav.append(list);",
  "  } };",
  "})(window.jQuery);"
), file.path(assets, "stand-ins.js"))

head <- readLines(system.file("BS5", "templates", "head.html", package = "pkgdown"))
remote <- grepl("<(script|link)[^>]*(src|href)=\"(https?|file):", head)
templates <- tempfile("templates")
dir.create(templates)
writeLines(c(head[!remote],
  "<script src=\"{{#site}}{{root}}{{/site}}stand-ins.js\"></script>",
  "<style>form[role=\"search\"] { display: none; }</style>"
), file.path(templates, "head.html"))

# pkgdown reads a copy of the sources, in which links to files of the
# repository lead to their pages on the site (NEWS.md to the news, a
# vignette's source to its article), or are left as their text where the
# site has no such page (bench/RESULTS.md, say). pkgdown itself turns links
# to other .md files into links to .html pages.
src <- tempfile("src")
dir.create(src)
parts <- c("DESCRIPTION", "NAMESPACE", "LICENSE", "_pkgdown.yml", "R", "man",
  "vignettes", "inst", "README.md", "NEWS.md", "LICENSE.md", "CONTRIBUTING.md")
parts <- parts[file.exists(parts)]
invisible(file.copy(parts, src, recursive = TRUE))

link <- "\\[([^]]*)\\]\\(([^):#]+)\\)"
site_link <- function(found) {
  label <- sub(link, "\\1", found)
  target <- sub(link, "\\2", found)
  page <- ifelse(target %in% c("LICENSE.md", "CONTRIBUTING.md") |
    startsWith(target, "man/figures/"), target, NA)
  page[target == "README.md"] <- "index.html"
  page[target == "NEWS.md"] <- "news/index.html"
  vignette <- grepl("^vignettes/[^/]+\\.Rmd$", target)
  page[vignette] <- sub("^vignettes/(.*)\\.Rmd$", "articles/\\1.html", target[vignette])
  ifelse(is.na(page), label, paste0("[", label, "](", page, ")"))
}
for (md in intersect(parts, c("README.md", "NEWS.md", "CONTRIBUTING.md"))) {
  text <- readLines(md)
  at <- gregexpr(link, text)
  regmatches(text, at) <- lapply(regmatches(text, at), site_link)
  writeLines(text, file.path(src, md))
}

unlink("site", recursive = TRUE)
pkgdown::build_site(src, devel = FALSE, install = FALSE, new_process = FALSE,
  preview = FALSE, override = list(destination = file.path(getwd(), "site"),
    template = list(path = templates, assets = assets)))
