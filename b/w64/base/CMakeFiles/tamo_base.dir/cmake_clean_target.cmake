file(REMOVE_RECURSE
  "libtamo_base.a"
)
