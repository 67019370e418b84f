file(REMOVE_RECURSE
  "libtamo_core.a"
)
