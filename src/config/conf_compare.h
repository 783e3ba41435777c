// The factory copies of the configuration files: restoring missing or empty working files
// under /data from /home/conf_backup at start-up, and merging current values into the factory
// copies.
#pragma once

// Copies every factory copy into /data once (while /home/conf_copy_file is absent), and later
// only the working files that are missing or empty. Does nothing without
// /home/arm_version_file. Returns 0.
int conf_file_copy_process(void);

// Copies every factory copy (*.conf of /home/conf_backup) into /data. 0 when all were copied,
// 1 otherwise.
int copy_conf_file(void);

// The merge: the names of the *.conf files found both under /data and under
// /home/conf_backup. 0 with at least one, 2 with none, 1 when a folder cannot be listed.
int get_comm_file_list(void);
// Writes every `key = value` line of the listed /data files over the line of the same key in
// the factory copy. 0, or 1 when a listed file cannot be read.
int merge_conf_values(void);
// Replaces, in the file at path, the text from the first occurrence of key to the end of its
// line by line. 0, or -1 when the file cannot be read or written; a file without the key is
// left alone.
int replace_conf_line(const char *key, const char *line, const char *path);
