# Checks the site that tools/site.R built in site/: the home page, the
# reference pages of quillotTable(), quillotRandom(), quillotFormat(),
# quillotParFixedDf(), quillotBoot() and quillotModel(), the vignette's
# article with its plot, the articles "Bootstrap and profile bounds", "A
# model-development run in one report table", "Tables stored and read
# back" and "Unusual tables" and the news page are
# there; no page loads a script, a style sheet, an image or a font over the
# network; and every link and image within the site leads to a file that
# exists.
pages <- c(
  "home page" = "index.html",
  "reference page of quillotTable()" = "reference/quillotTable.html",
  "reference page of quillotRandom()" = "reference/quillotRandom.html",
  "reference page of quillotFormat()" = "reference/quillotFormat.html",
  "reference page of quillotParFixedDf()" = "reference/quillotParFixedDf.html",
  "vignette's article" = "articles/quillot.html",
  "reference page of quillotBoot()" = "reference/quillotBoot.html",
  "reference page of quillotModel()" = "reference/quillotModel.html",
  "article \"Bootstrap and profile bounds\"" = "articles/bootstrap.html",
  "article \"A model-development run in one report table\"" =
    "articles/model-development.html",
  "article \"Tables stored and read back\"" = "articles/stored-tables.html",
  "article \"Unusual tables\"" = "articles/unusual-tables.html",
  "news page" = "news/index.html"
)
site <- "site"
problems <- character()
missing <- !file.exists(file.path(site, pages))
problems <- c(problems, sprintf("no %s (%s)", names(pages)[missing], pages[missing]))

html <- list.files(site, pattern = "\\.html$", recursive = TRUE)
remote <- "^(https?:)?//"
for (page in html) {
  doc <- xml2::read_html(file.path(site, page))
  # What a browser fetches by itself to show the page.
  loads <- c(
    xml2::xml_attr(xml2::xml_find_all(doc, "//script[@src]"), "src"),
    xml2::xml_attr(xml2::xml_find_all(doc, "//link[@href]"), "href"),
    xml2::xml_attr(xml2::xml_find_all(doc, "//img[@src]"), "src")
  )
  fetched <- grep(remote, loads, value = TRUE)
  problems <- c(problems, sprintf("%s loads %s over the network", page, fetched))
  # Local links and images, without their #fragment or ?query.
  local <- c(loads, xml2::xml_attr(xml2::xml_find_all(doc, "//a[@href]"), "href"))
  local <- sub("[?#].*$", "", local[!grepl(paste0(remote, "|^[a-z]+:"), local)])
  local <- unique(local[nzchar(local)])
  gone <- local[!file.exists(file.path(site, dirname(page), local))]
  problems <- c(problems, sprintf("%s links to %s, which is not in the site", page, gone))
}

article <- file.path(site, "articles/quillot.html")
if (file.exists(article)) {
  images <- xml2::xml_attr(xml2::xml_find_all(xml2::read_html(article), "//main//img"), "src")
  if (!any(grepl("\\.png$", images))) problems <- c(problems, "the article shows no plot")
}

if (length(problems)) {
  cat(paste0("site: ", problems, "\n"), sep = "")
  cat("site: FAILED\n")
  quit(status = 1)
}
cat(sprintf("site: %d pages, among them the home page, the reference pages, the article with its plot, the articles \"Bootstrap and profile bounds\", \"A model-development run in one report table\", \"Tables stored and read back\" and \"Unusual tables\" and the news; nothing loaded over the network, no broken local link\n",
  length(html)))
