"""Converting many files, as Dask tasks: on this machine's cores or on a cluster of machines."""
import collections
import pathlib

Converted = collections.namedtuple("Converted", "source output error")


def output_path(source, out_dir, to):
    return pathlib.Path(out_dir) / (pathlib.Path(source).stem + "." + to.lower())


def convert(source, out_dir, to="png", **options):
    """source decoded and written into out_dir under its own name with the extension of to
    (every page for a GIF written as GIF, else the first page). The output's path."""
    import fmtplug
    source = pathlib.Path(source)
    image = fmtplug.open(source)
    output = output_path(source, out_dir, to)
    output.parent.mkdir(parents=True, exist_ok=True)  # on a worker of another machine too
    pages = image.pages if to.lower() == "gif" else image.pages[:1]
    fmtplug.save(output, [p.array for p in pages] if len(pages) > 1 else pages[0].array, to, **options)
    return output


def _convert_one(source, out_dir, to, options):
    try:
        return Converted(str(source), str(convert(source, out_dir, to, **options)), None)
    except Exception as error:  # each file's failure is its own result, never the batch's
        return Converted(str(source), None, f"{type(error).__name__}: {error}")


def convert_many(paths, out_dir, to="png", client=None, partitions=None, **options):
    """Converts paths into out_dir as Dask tasks; a list of Converted(source, output, error).

    Without client the work runs on dask.bag's default scheduler; with a dask.distributed
    Client (a LocalCluster, or a scheduler whose workers run on other machines and see the same
    paths) it runs on that cluster's workers."""
    import dask.bag as db
    paths = [str(p) for p in paths]
    if not paths:
        return []
    written = {}
    for path in paths:
        output = output_path(path, out_dir, to)
        if output in written:
            raise ValueError(f"{written[output]} and {path} would both write {output}")
        written[output] = path
    bag = db.from_sequence(paths, npartitions=partitions or min(len(paths), 256))
    tasks = bag.map(_convert_one, out_dir=str(out_dir), to=to, options=options)
    if client is not None:
        return list(client.compute(tasks).result())
    return list(tasks.compute(scheduler="processes"))
