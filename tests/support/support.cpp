// Anchor for the fixture library; the fixtures live in the files beside it.
