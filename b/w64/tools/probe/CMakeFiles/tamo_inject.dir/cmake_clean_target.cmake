file(REMOVE_RECURSE
  "libtamo_inject.a"
)
