# help2man lists options as tagged paragraphs, and a tag narrower than the indent runs into its
# text ("--loop tick from ..."): every tag gets a line of its own.
/^\.TP$/{
n
a\
.br
}
